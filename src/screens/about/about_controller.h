#pragma once
// The about page: the product name, its version line and the legal links; the licences page
// opens from it.
#include "app/view_context.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace qn {

class AboutController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)

public:
    enum class Link { Privacy, Terms, Eula };
    Q_ENUM(Link)

    explicit AboutController(QObject* parent = nullptr);

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    // "1.4.2 (57)": the version and the build number of this build.
    QString versionText() const;
    static QString versionText(const QString& version, const QString& build);
    // The service web site's legal pages and the licence agreement, from the build configuration.
    static QUrl linkUrl(Link link);

    Q_INVOKABLE bool open(qn::AboutController::Link link);
    Q_INVOKABLE void openLicences();
    Q_INVOKABLE void back();

signals:
    void contextChanged();

private:
    QPointer<ViewContext> _context;
};

} // namespace qn
