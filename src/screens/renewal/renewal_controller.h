#pragma once
// The renewal page shown after a sign-in whose account has no usable package: it offers the web
// store and closes with no value when the user goes on.
#include "app/view_context.h"
#include "core/async/task.h"
#include "services/platform/url_launcher.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace qn {

class RenewalController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)

public:
    explicit RenewalController(QObject* parent = nullptr) : QObject(parent) {}
    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context) {
        _context = context;
        emit contextChanged();
    }

    // The service's web store, over https only.
    Q_INVOKABLE void openStore();
    // Leaves the page with no value: the sign-in goes on to the home screen.
    Q_INVOKABLE void leave();

signals:
    void contextChanged();

private:
    Task<> _openStore(QString address);
    QPointer<ViewContext> _context;
    DesktopUrlLauncher _launcher;
};

} // namespace qn
