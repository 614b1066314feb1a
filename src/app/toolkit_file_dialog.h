#pragma once
// The toolkit's own file dialog, asked when the desktop portal's chooser does not answer (desktops
// without xdg-desktop-portal). One request at a time: the QML dialog host opens while `open` and
// answers with accept() or reject().
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#endif
#include "services/platform/desktop_files.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class ToolkitFileDialog : public QObject, public FileChooserFallback {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the view context")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool multiple READ multiple NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY changed)
    Q_PROPERTY(QUrl folder READ folder NOTIFY changed)
    Q_PROPERTY(QUrl proposedFile READ proposedFile NOTIFY changed)

public:
    using QObject::QObject;
    ~ToolkitFileDialog() override;

    Task<std::optional<QStringList>> chooseOpenPaths(QString title, QStringList extensions, bool multiple) override;
    Task<std::optional<QString>> chooseSavePath(QString title, QString proposedName) override;

    bool isOpen() const { return _answer != nullptr; }
    bool saving() const { return _saving; }
    bool multiple() const { return _multiple; }
    QString title() const { return _title; }
    QStringList nameFilters() const { return _nameFilters; }
    QUrl folder() const;
    QUrl proposedFile() const;

    // The dialog's answers: the chosen files (URLs or paths), or nothing.
    Q_INVOKABLE void accept(const QVariant& files);
    Q_INVOKABLE void reject();
    // The dialog could not be made (a module it needs is missing): the user is told and the
    // request ends as a cancel, after the loader's own signal has returned.
    Q_INVOKABLE void hostFailed();

signals:
    void changed();

private:
    Task<std::optional<QStringList>> ask();
    void finish(std::optional<QStringList> paths);

    std::unique_ptr<Completer<std::optional<QStringList>>> _answer;
    quint64 _request = 0;  // counts the requests, so that a late failure ends only its own
    bool _saving = false;
    bool _multiple = false;
    QString _title;
    QStringList _nameFilters;
    QString _proposedName;
};

} // namespace qn
