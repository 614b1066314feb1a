#pragma once
// The auto-reconnect card (TUN mode): one switch, saved at once; the confirmation follows the
// stored result.
#include "screens/settings/settings_card_controller.h"
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qn {

class SettingsController;

class AutoReconnectCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QVariantMap lock READ lock NOTIFY changed)

public:
    explicit AutoReconnectCardController(QObject* parent = nullptr);
    ~AutoReconnectCardController() override;
    bool enabled() const;
    bool saving() const { return _saving; }
    QVariantMap lock() const;

    Q_INVOKABLE void toggle(bool on);
    Task<bool> change(bool on);

private:
    bool _saving = false;
};

} // namespace qn
