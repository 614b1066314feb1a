#pragma once
// The auto-reconnect card (TUN mode): one switch, saved at once; the confirmation follows the
// stored result.
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qn {

class SettingsController;

class AutoReconnectCardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::SettingsController* screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QVariantMap lock READ lock NOTIFY changed)

public:
    explicit AutoReconnectCardController(QObject* parent = nullptr);
    ~AutoReconnectCardController() override;

    SettingsController* screen() const { return _screen; }
    void setScreen(SettingsController* screen);
    bool enabled() const;
    bool saving() const { return _saving; }
    QVariantMap lock() const;

    Q_INVOKABLE void toggle(bool on);
    Task<bool> change(bool on);

signals:
    void changed();
    void screenChanged();

private:
    QPointer<SettingsController> _screen;
    QMetaObject::Connection _screenRevision;
    bool _saving = false;
};

} // namespace qn
