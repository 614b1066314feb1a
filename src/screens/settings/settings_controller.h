#pragma once
// The settings screen's side in C++: the one working copy of the settings that every card edits,
// the force policy captured when it was loaded, the unsaved-changes state that only the rules
// card sets, Save with its validation, and the leave guard. The page creates it and hands it the
// ViewContext; each card's controller reaches the working copy through it.
#include "app/view_context.h"
#include "core/async/task.h"
#include "models/saved_settings.h"
#include "services/settings/forced_persistence.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class AppStateService;
class RemoteConfigService;

// What a Save on a narrow window hands to the page that opened the screen.
struct SettingsSaveHandoff {
    SavedSettings settings;
    ForcedPersistencePolicy forcePolicyAtLoad;
};

class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool dirty READ dirty NOTIFY changed)
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY changed)
    // Bumped whenever the working copy or the remote configuration changes: cards re-read through it.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QString packageName READ packageName NOTIFY revisionChanged)
    // TUN mode with administrator rights: the auto-reconnect card shows, else the Telegram card.
    Q_PROPERTY(bool tunMode READ tunMode NOTIFY revisionChanged)
    // A TV screen: the drop-downs and the advanced card's text fields take their remote-control form.
    Q_PROPERTY(bool tv READ tv NOTIFY changed)

public:
    enum Tab { SettingsTab = 0, RulesTab = 1, UpdatesTab = 2, AccountTab = 3 };
    Q_ENUM(Tab)
    enum class SaveOutcome { Refused, HandedOff, SavedInPlace };
    Q_ENUM(SaveOutcome)

    explicit SettingsController(QObject* parent = nullptr);
    ~SettingsController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    bool loading() const { return _loading; }
    bool dirty() const { return _dirty; }
    int currentTab() const { return _currentTab; }
    void setCurrentTab(int tab);
    int revision() const { return _revision; }
    QString packageName() const;
    bool tunMode() const;
    bool tv() const;
#ifdef QN_TEST_BUILD
    // Renders show the TV forms on this desktop.
    void setTvOverride(std::optional<bool> tv);
#endif

    // The page mounted: load the working copy and follow the published settings.
    Q_INVOKABLE void load();
    // The page went away: the form is no longer dirty for the sync, whose held-back work runs now.
    Q_INVOKABLE void unload();
    // Save: refused with a notice and the failing tab, handed to the opener on a narrow window,
    // otherwise saved here and the home content shown again.
    Q_INVOKABLE qn::SettingsController::SaveOutcome save(qreal windowWidth);
    // Back: leaves at once when clean; asks first when dirty. Awaitable for tests.
    Q_INVOKABLE void back();
    Task<bool> leave();
    // As back, then runs `next` once the screen has gone (the window's rail opening another page);
    // a kept unsaved form runs nothing.
    Q_INVOKABLE void leaveThen(QJSValue next);

    // Cards.
    SavedSettings& settings() { return _settings; }
    const SavedSettings& settings() const { return _settings; }
    const ForcedPersistencePolicy& forcePolicyAtLoad() const { return _forcePolicyAtLoad; }
    AppStateService* appState() const;
    RemoteConfigService* remote() const;
    Clock* clock() const;
    // The rules card changed the copy: Save must carry it; the sync holds back meanwhile.
    void markDirty();
    // A card changed the copy (auto-saved or not): re-read every binding.
    void touched();
    // The account section stored these settings itself: they become the clean working copy.
    void adoptStored(const SavedSettings& settings);
    // Saves started by this screen or its cards that have not finished yet.
    int pendingWork() const { return _pendingWork; }
    void workStarted() { ++_pendingWork; }
    void workFinished() { --_pendingWork; }

    static std::optional<QString> validateRulesSettings(const SavedSettings& settings, const RemoteConfigService* remote);

signals:
    void changed();
    void revisionChanged();
    void contextChanged();

private:
    void onAppSettingsChanged();
    void setFormDirty(bool dirty);
    Task<> loadCopy();
    static Task<> leaveThenTask(QPointer<SettingsController> self, QJSValue next);
    Task<> wideSave(SavedSettings settings, ForcedPersistencePolicy policy);

    QPointer<ViewContext> _context;
    SavedSettings _settings = SavedSettings::defaults();
    ForcedPersistencePolicy _forcePolicyAtLoad;
    bool _loading = true;
    bool _dirty = false;
    bool _leaving = false;
    int _currentTab = 0;
    int _revision = 0;
    std::shared_ptr<void> _subscriptions;
    int _pendingWork = 0;
    std::optional<bool> _tvOverride;
};

} // namespace qn

Q_DECLARE_METATYPE(qn::SettingsSaveHandoff)
