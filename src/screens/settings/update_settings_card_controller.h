#pragma once
// The update card of the settings screen: automatic checks on or off, their period, and where
// release data and update files come from. Every change is saved at once, as the card's own keys
// laid over the stored settings (another card's change is never put back); the save restarts the
// automatic checks.
#include "app/view_context.h"
#include "core/json/json.h"
#include "models/saved_settings.h"
#include "screens/settings/settings_card_controller.h"
#include "services/settings/settings_service.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace qn {

class UpdateSettingsCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool periodicEnabled READ periodicEnabled NOTIFY changed)
    Q_PROPERTY(int intervalIndex READ intervalIndex NOTIFY changed)
    Q_PROPERTY(int sourceIndex READ sourceIndex NOTIFY changed)
    Q_PROPERTY(QString customUrl READ customUrl NOTIFY changed)
    Q_PROPERTY(bool customSource READ customSource NOTIFY changed)
    Q_PROPERTY(bool periodicLocked READ periodicLocked NOTIFY changed)
    Q_PROPERTY(bool intervalLocked READ intervalLocked NOTIFY changed)
    Q_PROPERTY(QString periodicLockReason READ periodicLockReason NOTIFY changed)
    Q_PROPERTY(QString intervalLockReason READ intervalLockReason NOTIFY changed)

public:
    static const QStringList& intervalValues();  // "1h" ... "7d", in the dropdown's order
    static const QStringList& sourceValues();    // "auto", "direct", "custom"

    explicit UpdateSettingsCardController(QObject* parent = nullptr);
    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    bool periodicEnabled() const { return current().enablePeriodicRefresh; }
    int intervalIndex() const;
    int sourceIndex() const;
    QString customUrl() const { return current().githubSourceCustomUrl; }
    bool customSource() const { return sourceIndex() == 2; }
    bool periodicLocked() const { return _periodicLock.active; }
    bool intervalLocked() const { return _intervalLock.active; }
    QString periodicLockReason() const;
    QString intervalLockReason() const;

    Q_INVOKABLE void setPeriodicEnabled(bool on);
    Q_INVOKABLE void setIntervalIndex(int index);
    Q_INVOKABLE void setSourceIndex(int index);
    Q_INVOKABLE void setCustomUrl(const QString& url);
    // Previews and tests: the card's values without services.
    void preview(const SavedSettings& settings, bool periodicLocked, bool intervalLocked);
    int saves() const { return _saves; }

signals:
    void contextChanged();

protected:
    void onScreenSet() override { migrateLegacyInterval(); }
    void onScreenRevision() override;

private:
    // The screen's working copy; the previewed values without a screen.
    const SavedSettings& current() const;
    void migrateLegacyInterval();
    // Sets the keys in the working copy and saves them alone.
    void save(Json patch, SettingsWriteOrigin origin);

    QPointer<ViewContext> _context;
    SavedSettings _preview;
    struct Lock {
        bool active = false;
        std::optional<QString> reason;
    };
    Lock _periodicLock;
    Lock _intervalLock;
    int _saves = 0;
};

} // namespace qn
