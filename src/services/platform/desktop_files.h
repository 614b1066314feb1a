#pragma once
// Picking files to send and opening files we received, through the desktop: the file chooser of
// the desktop portal, the default application for a file, and the file manager to show one.
// Screens reach them through these interfaces; tests hand in recording fakes.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#endif

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace qn {

// A file the user picked, with its content loaded.
struct PickedFile {
    QString name;
    qint64 size = 0;
    QByteArray content;
};

// Reads a picked file: only a regular file, opened without blocking, at most maxBytes + 1 of it.
// Throws PlatformFailure naming the file when it cannot be read or is no regular file.
PickedFile readPickedFile(const QString& path, qint64 maxBytes);

// The toolkit's own file dialog, for desktops where the portal's chooser does not answer.
class FileChooserFallback {
public:
    virtual ~FileChooserFallback() = default;
    // Local paths the user chose; none when cancelled or when no dialog can be shown.
    virtual Task<std::optional<QStringList>> chooseOpenPaths(QString title, QStringList extensions, bool multiple) = 0;
    virtual Task<std::optional<QString>> chooseSavePath(QString title, QString proposedName) = 0;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Several files at once, offered with the given extensions; none when the user cancelled.
    // Throws PlatformFailure (services/platform/url_launcher.h) when no chooser can be shown.
    virtual Task<std::optional<QList<PickedFile>>> pickFiles(QStringList extensions) = 0;
    // The dialog asked when the portal cannot be (unset: none).
    virtual void useFallback(FileChooserFallback* fallback) { (void)fallback; }
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Hands the file to the desktop's default application for its type; false when nothing took it.
    virtual Task<bool> openFile(QString path) = 0;
    // Shows the file selected in the file manager, without opening it.
    virtual Task<bool> showInFolder(QString path) = 0;
};

namespace detail {
// Receives a portal request's one Response signal.
class PortalResponse final : public QObject {
    Q_OBJECT

public:
    Completer<std::optional<QStringList>> done;

public slots:
    void onResponse(uint response, const QVariantMap& results);
};
} // namespace detail

// The desktop portal's file chooser (org.freedesktop.portal.FileChooser). A file's content is read
// up to maxBytes + 1, so that an oversized file is recognised without holding all of it.
class DesktopFilePicker final : public QObject, public FilePicker {
    Q_OBJECT

public:
    explicit DesktopFilePicker(qint64 maxBytes, QObject* parent = nullptr) : QObject(parent), _maxBytes(maxBytes) {}
    Task<std::optional<QList<PickedFile>>> pickFiles(QStringList extensions) override;
    // The chooser with a title of ours, allowing one file or several.
    Task<std::optional<QList<PickedFile>>> pickFiles(QString title, QStringList extensions, bool multiple);
    void useFallback(FileChooserFallback* fallback) override { _fallback = fallback; }
    // Reads the paths another chooser gave, as the portal's answer is read.
    static QList<PickedFile> readPaths(const QStringList& paths, qint64 maxBytes);

private:
    Task<std::optional<QList<PickedFile>>> pickWithFallback(QString title, QStringList extensions, bool multiple);

    qint64 _maxBytes;
    FileChooserFallback* _fallback = nullptr;
};

// QDesktopServices (which goes through the portal where one runs) and the file manager's
// org.freedesktop.FileManager1 interface.
class DesktopFileOpener final : public QObject, public FileOpener {
    Q_OBJECT

public:
    using QObject::QObject;
    Task<bool> openFile(QString path) override;
    Task<bool> showInFolder(QString path) override;
};

} // namespace qn
