#pragma once
// The found update: current and new version, the release notes as restricted rich text, a download
// with its progress, Later and Cancel. Opened by the automatic checks and by a tapped update
// notification; with nothing found (always, on the Linux desktop) it closes at once.
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace qn {

class UpdateService;

class UpdateDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, reached through ViewContext")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(bool opensStore READ opensStore NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY progressChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY progressChanged)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY progressChanged)

public:
    // One per root, owned by the ViewContext; instance() is the root's and fails loudly without one.
    explicit UpdateDialog(QObject* parent);
    static UpdateDialog* instance();

    void setService(UpdateService* service);
    // Opens a link of the release notes; default: the desktop's browser.
    using LinkOpener = std::function<bool(const QUrl&)>;
    void setLinkOpener(LinkOpener opener) { _openLink = std::move(opener); }

    // Shows the service's found update; without one nothing opens.
    Q_INVOKABLE void show();
    Q_INVOKABLE void later() { close(); }
    // Starts the download (the dialog stays open with the progress), or, for a store page, leaves
    // the dialog first.
    Q_INVOKABLE void update();
    Q_INVOKABLE void cancelDownload();
    // Only https addresses with a host are opened; false when refused.
    Q_INVOKABLE bool openLink(const QString& link);
    void close();

    bool isOpen() const { return _open; }
    QString version() const { return _version; }
    QString currentVersion() const { return _currentVersion; }
    QString releaseNotes() const { return _releaseNotes; }
    bool opensStore() const { return _opensStore; }
    bool downloading() const;
    double progress() const;
    QString percentText() const;
    QString bytesText() const;

    // "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
    static QString formatBytes(qint64 bytes);
    // Release notes (Markdown from the feed) as restricted rich text: no images, no scripts, no
    // styles; links survive and go through openLink.
    static QString restrictedNotes(const QString& notes);
    // Where an update that is a store page points; none on this platform.
    static QString storePageUrl() { return {}; }

signals:
    void changed();
    void progressChanged();

private:
    QPointer<UpdateService> _service;
    LinkOpener _openLink;
    bool _open = false;
    QString _version;
    QString _currentVersion;
    QString _releaseNotes;
    qint64 _size = 0;
    bool _opensStore = false;
};

} // namespace qn
