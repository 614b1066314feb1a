#pragma once
// The servers entry of the home screen and the shell: opens the server list through the shared
// entry (one entry at a time; the packages loaded first).
#include "app/view_context.h"
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace qn {

class ServersEntryController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    using QObject::QObject;
    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    bool busy() const;

    Q_INVOKABLE void open();
    Task<> openTask();

signals:
    void changed();
    void contextChanged();

private:
    QPointer<ViewContext> _context;
};

} // namespace qn
