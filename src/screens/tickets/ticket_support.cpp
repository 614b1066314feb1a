/*
 * Holds the helpers that the ticket pages share: wording and colours for server values, checks on
 * picked files, storage of downloaded ones, and the diagnostics block of a reply. A downloaded
 * file's name is first rebuilt by safeTicketAttachmentFileName, and the result serves both
 * writeAttachmentFile and isSafeToOpen. appendDiagnosticsIfNeeded adds the block to an outgoing
 * message, and splitDiagnostics takes such a block off again for display. Failures travel in two
 * ways: writing a file throws, while picking files and adding diagnostics turn them into ordinary
 * results.
 */
#include "screens/tickets/ticket_support.h"

#include "app/l10n_qml.h"
#include "app/wiring_pages.h"
#include "app_localizations.h"
#include "core/async/with_timeout.h"
#include "exceptions/plain_exception.h"
#include "services/platform/url_launcher.h"
#include "services/telemetry/diagnostics_service.h"
#include "services/vpn/error_translation_service.h"
#include "theme/status_colors.h"
#include "utils/icu_dates.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::tickets {

// Entries must be lower case, because attachmentExtension() lowers what is compared with them. The
// same list filters the picker and is quoted in the refusal text.
const QStringList& allowedAttachmentExtensions() {
    static const QStringList list{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif")};
    return list;
}

const AppLocalizations& catalogue() { return appLocalizationsQml()->catalogue(); }

// Built on each call, so dates follow the catalogue's locale at that moment.
QLocale viewLocale() { return QLocale(catalogue().localeName()); }

// Matching ignores case and outer spaces. A status not listed here comes back exactly as the
// server sent it, so the user still sees something.
QString localizeTicketStatus(const AppLocalizations& l, const QString& status) {
    const QString s = status.trimmed().toLower();
    if (s == QLatin1String("open")) return l.ticketStatusOpen();
    if (s == QLatin1String("answered")) return l.ticketStatusAnswered();
    if (s == QLatin1String("customer-reply") || s == QLatin1String("customer reply")) return l.ticketStatusCustomerReply();
    if (s == QLatin1String("closed")) return l.ticketStatusClosed();
    if (s == QLatin1String("on hold")) return l.ticketStatusOnHold();
    if (s == QLatin1String("in progress")) return l.ticketStatusInProgress();
    if (s == QLatin1String("pending")) return l.ticketStatusPending();
    if (s == QLatin1String("resolved")) return l.ticketStatusResolved();
    return status;
}

QString localizeTicketPriority(const AppLocalizations& l, const QString& priority) {
    const QString p = priority.trimmed().toLower();
    if (p == QLatin1String("low")) return l.ticketPriorityLow();
    if (p == QLatin1String("medium")) return l.ticketPriorityMedium();
    if (p == QLatin1String("high")) return l.ticketPriorityHigh();
    return priority;
}

QColor statusBaseColor(const QString& status) { return StatusColors::base(status); }

QColor priorityChipColor(const QString& priority) { return StatusColors::priority(priority); }

QString formatListDate(const QDateTime& when) {
    return formatDateSkeleton(when.toLocalTime(), QStringLiteral("yMMMdjm"), viewLocale());
}

// A name without a dot counts as its own extension: "README" gives "readme", "photo.JPG" gives
// "jpg", and "photo." gives nothing.
std::optional<QString> attachmentExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = (dot < 0 ? fileName : fileName.mid(dot + 1)).trimmed().toLower();
    if (ext.isEmpty()) return std::nullopt;
    return ext;
}

// One decimal is shown below 100 and none from there on: 1536 bytes give "1.5 KB", 204800 give
// "200 KB" and 1048576 give "1.0 MB".
QString formatAttachmentSize(qint64 bytes) {
    if (bytes <= 0) return QStringLiteral("0 KB");
    const double kb = double(bytes) / 1024.0;
    if (kb < 1024.0) return QString::number(kb, 'f', kb < 100.0 ? 1 : 0) + QStringLiteral(" KB");
    const double mb = kb / 1024.0;
    return QString::number(mb, 'f', mb < 100.0 ? 1 : 0) + QStringLiteral(" MB");
}

// Builds a local name from the last path piece, with either slash as separator. "C:\docs\my
// file.PDF" with index 2 and related id 15 becomes "ticket_15_attachment_2_my_file.pdf"; the two
// numbers keep equal names from different replies apart.
QString safeTicketAttachmentFileName(const QString& serverName, qint64 index, qint64 relatedId) {
    static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
    const QStringList pieces = serverName.split(separators, Qt::SkipEmptyParts);
    QString name = pieces.isEmpty() ? QString() : pieces.last().trimmed();
    if (name.isEmpty()) name = QStringLiteral("attachment");
    for (QChar& c : name) {
        if (c.unicode() < 32 || c.unicode() == 127) c = QLatin1Char('_');
    }
    // A dot in first place does not start an extension: ".notes" stays whole as the base and gets
    // "bin" below.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? name.left(dot) : name;
    QString ext = dot > 0 ? name.mid(dot + 1) : QString();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    base.replace(unsafe, QStringLiteral("_"));
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) base = QStringLiteral("attachment");
    static const QRegularExpression notAlnum(QStringLiteral("[^a-z0-9]"));
    ext = ext.toLower().remove(notAlnum);
    if (ext.isEmpty()) ext = QStringLiteral("bin");
    if (ext.size() > 12) ext = ext.left(12);
    // The name is ASCII by now, so its length is its size in bytes: cut the base so that the whole
    // name fits what a file system takes (a longer name could not be written at all).
    const QString prefix = QStringLiteral("ticket_%1_attachment_%2_").arg(relatedId).arg(index);
    // The 1 is the dot before the extension. For "ticket_15_attachment_2_" and "pdf", 23 + 1 + 3 =
    // 27 bytes are taken from the limit before the base gets its share.
    const qsizetype room = kMaxAttachmentFileNameBytes - prefix.size() - 1 - ext.size();
    if (base.size() > room) base.truncate(std::max<qsizetype>(room, 1));
    return prefix + base + QLatin1Char('.') + ext;
}

// Only the last extension decides, so "a.pdf.exe" is refused. A download without an extension was
// named ".bin" and is refused too.
bool isSafeToOpen(const QString& localFileName) {
    static const QStringList kinds{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                                   QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("pdf"), QStringLiteral("txt")};
    const qsizetype dot = localFileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && kinds.contains(localFileName.mid(dot + 1).toLower());
}

QString writeAttachmentFile(const QString& directory, const QString& fileName, const QByteArray& bytes) {
    if (!QDir().mkpath(directory)) throw PlainException(QStringLiteral("Cannot create the attachments folder"));
    const QByteArray dir = QFile::encodeName(directory);
    // Set on every write, because mkpath() also succeeds for a folder that already exists with
    // wider permissions.
    if (::chmod(dir.constData(), 0700) != 0) throw PlainException(QStringLiteral("Cannot protect the attachments folder"));
    const QString path = directory + QLatin1Char('/') + fileName;
    const QByteArray native = QFile::encodeName(path);
    // Never blocks (a FIFO put at the path would stall the window) and writes only a regular file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) throw PlainException(QStringLiteral("Cannot write the attachment"));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw PlainException(QStringLiteral("Cannot write the attachment"));
    }
    // Only the open had to be non-blocking; the write loop below has no handling for a write that
    // would block.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The mode given to open() applies only to a file it creates, so an existing one is narrowed
    // here.
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round sends
    // the other 5904. An interrupted call is repeated, and empty content leaves an empty file.
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else written += n;
    }
    // close() stands first so that it runs even after a failed write; it can also report a write
    // error that surfaced late.
    ok = (::close(fd) == 0) && ok;
    if (!ok) throw PlainException(QStringLiteral("Cannot write the attachment"));
    return path;
}

// Ends with files, a cancel mark or an error text. One refused file refuses the whole pick: if the
// second of three is too large, none is returned.
Task<AttachmentPick> pickAttachments(FilePicker* picker) {
    AttachmentPick outcome;
    try {
        // The empty message falls through to the general picker error at the end.
        if (!picker) throw PlatformFailure(QString());
        const std::optional<QList<PickedFile>> picked = co_await picker->pickFiles(allowedAttachmentExtensions());
        // No list means cancelled. An empty list is different: it is returned as a pick of no
        // files.
        if (!picked) {
            outcome.cancelled = true;
            co_return outcome;
        }
        QList<PickedFile> accepted;
        for (const PickedFile& file : *picked) {
            // Files are used as picked: no conversion step.
            const std::optional<QString> ext = attachmentExtension(file.name);
            if (!ext || !allowedAttachmentExtensions().contains(*ext)) {
                outcome.error = catalogue().attachmentUnsupportedFormatError(file.name, allowedAttachmentExtensions().join(QStringLiteral(", ")));
                co_return outcome;
            }
            if (file.size > kLargestAttachmentBytes) {
                outcome.error = catalogue().attachmentTooLargeError(file.name, kLargestAttachmentMb);
                co_return outcome;
            }
            accepted.append(file);
        }
        outcome.files = accepted;
    } catch (const PlatformFailure& e) {
        outcome.error = e.message().trimmed();
    } catch (...) {
        outcome.error = ErrorTranslationService::translateException(std::current_exception(), &catalogue());
    }
    // Only a failure gets here without files: one with no words of its own gets the general text.
    if (!outcome.files && !outcome.cancelled && outcome.error.isEmpty()) outcome.error = catalogue().attachmentPickerError();
    co_return outcome;
}

namespace {
// Composing and redacting share one coroutine, so the time limit covers both and the unredacted
// report does not leave it.
Task<Json> composeRedacted(SupportDiagnostics* diagnostics) {
    const Json report = co_await diagnostics->compose();
    Json redacted = DiagnosticsService::redactForExport(report);
    co_return redacted;
}
} // namespace

SplitTicketMessage splitDiagnostics(const QString& message) {
    // The desk may hand the message back with CR LF line ends.
    static const QRegularExpression separator(QStringLiteral("\\r?\\n\\r?\\n---\\r?\\nApp Diagnostics:\\r?\\n"));
    const QRegularExpressionMatch found = separator.match(message);
    if (!found.hasMatch()) return {message, {}};
    // The words are bounded where they become rich text; the block is bounded here.
    QString diagnostics = message.mid(found.capturedEnd(), kShownDiagnosticsMax + 1).trimmed();
    if (diagnostics.size() > kShownDiagnosticsMax) diagnostics = diagnostics.left(kShownDiagnosticsMax) + QChar(0x2026);
    return {message.left(found.capturedStart()), diagnostics};
}

// The report is an extra: when it is switched off, late or failing, the message goes out
// unchanged.
Task<QString> appendDiagnosticsIfNeeded(bool include, QString message, SupportDiagnostics* diagnostics, Clock& clock) {
    if (!include || !diagnostics) co_return message;
    try {
        const std::optional<Json> redacted =
            co_await withTimeout<Json>(composeRedacted(diagnostics), kDiagnosticsWaitMs, clock, QStringLiteral("ticket.diagnostics"));
        if (!redacted) co_return message;
        const QString appendix = QString::fromStdString(redacted->dump(2));
        co_return message + kDiagnosticsSeparator + appendix;
    } catch (...) {
        co_return message;
    }
}

} // namespace qn::tickets
