#pragma once
// What the three ticket screens share: the status and priority wording and colours, the list's
// date, the attachment rules (pick, size text, safe local name, what may be opened) and the
// diagnostics appendix of a message.
#include "core/async/task.h"
#include "services/platform/desktop_files.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

class AppLocalizations;
class Clock;
class SupportDiagnostics;

namespace tickets {

inline constexpr qint64 kLargestAttachmentBytes = 20971520;
inline constexpr int kLargestAttachmentMb = 20;
inline constexpr qint64 kDiagnosticsWaitMs = 5000;
const QStringList& allowedAttachmentExtensions();  // jpg, jpeg, png, gif
inline const QString kDiagnosticsSeparator = QStringLiteral("\n\n---\nApp Diagnostics:\n");

// A message as the thread shows it: the words, and the diagnostics block appended after the
// separator (empty without one), which the thread folds away instead of showing it inline.
struct SplitTicketMessage {
    QString text;
    QString diagnostics;
};
// The diagnostics block comes back from the desk: more than this many characters are cut (a
// report this client composes is far shorter).
inline constexpr qsizetype kShownDiagnosticsMax = 40000;
SplitTicketMessage splitDiagnostics(const QString& message);

// The catalogue the views show now.
const AppLocalizations& catalogue();
QLocale viewLocale();

QString localizeTicketStatus(const AppLocalizations& l, const QString& status);
QString localizeTicketPriority(const AppLocalizations& l, const QString& priority);
// A status badge's base colour, for ticket, invoice and any other words (blue-grey fallback).
QColor statusBaseColor(const QString& status);
// High deep orange, medium purple, anything else green.
QColor priorityChipColor(const QString& priority);
// Local time, abbreviated month date and the locale's hour and minute.
QString formatListDate(const QDateTime& when);

std::optional<QString> attachmentExtension(const QString& fileName);
QString formatAttachmentSize(qint64 bytes);
// The longest file name the usual file systems take (NAME_MAX), in bytes.
inline constexpr qsizetype kMaxAttachmentFileNameBytes = 255;
QString safeTicketAttachmentFileName(const QString& serverName, qint64 index, qint64 relatedId);
// Images, PDF and plain text go to the default application; anything else only to the file manager.
bool isSafeToOpen(const QString& localFileName);
// Writes the bytes into the private directory (created 0700), the file 0600, replacing an earlier
// file of that name without following a link there. Throws PlainException when it cannot.
QString writeAttachmentFile(const QString& directory, const QString& fileName, const QByteArray& bytes);

// A pick's outcome: the new list, or nothing (cancelled, or refused with the error to show).
struct AttachmentPick {
    std::optional<QList<PickedFile>> files;
    QString error;
    bool cancelled = false;
};
Task<AttachmentPick> pickAttachments(FilePicker* picker);

// The message with the redacted diagnostics report after the separator; unchanged when off, or
// when the report fails or takes longer than 5 s.
Task<QString> appendDiagnosticsIfNeeded(bool include, QString message, SupportDiagnostics* diagnostics, Clock& clock);

} // namespace tickets
} // namespace qn
