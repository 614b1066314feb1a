#pragma once
// The home screen's side in C++: the connect button's label and its tap, the screen's connecting
// flag with its safety reset, the loading overlay and the error line of a failed connect. The page
// creates it and hands it the ViewContext; the connection's state comes from the shared model.
#include "app/connection_model.h"
#include "app/view_context.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "models/saved_settings.h"
#include "models/user_state.h"
#include "models/vpn_connection_state.h"
#include "screens/home/package_picker_model.h"
#include "screens/home/package_usage_model.h"
#include "services/products/node_service.h"
#include "services/proxy_chain/proxy_chain_snapshot.h"
#include "services/selection/direct_priority_prompt_state.h"
#include "storage/account_write_guard.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class AppStateService;
class VPNConnectionService;
class VPNService;

class HomeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The root's context (ViewContext in QML); without services (previews) the page only renders.
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    // The rest of the connect cooldown in seconds (0 when none): the button drains it as a bar.
    Q_PROPERTY(double cooldownRemaining READ cooldownRemaining NOTIFY changed)
    // The screen's connecting flag: set while a connect from this screen runs.
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(qn::ConnectionModel::State state READ state NOTIFY changed)
    // The state's value name ("disconnected", "connecting", ...): for automation and logs; views
    // compare `state`.
    Q_PROPERTY(QString vpnState READ vpnStateName NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
    // A node is chosen (or restored) for the button to connect through.
    Q_PROPERTY(bool hasNode READ hasNode NOTIFY changed)

    // The status card: the state in words, the public IP (copyable unless unknown), the mode chip.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString publicIp READ publicIp NOTIFY changed)
    Q_PROPERTY(bool canCopyIp READ canCopyIp NOTIFY changed)
    Q_PROPERTY(bool modeChipShown READ modeChipShown NOTIFY changed)
    // The main card could not be built for the selected node: its fallback card shows instead.
    Q_PROPERTY(bool mainCardFailed READ mainCardFailed NOTIFY changed)
    // The top bar's refresh runs (the application state's loading flag).
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    // The consent footer's links (the build configuration's addresses).
    Q_PROPERTY(QString licenceAgreementUrl READ licenceAgreementUrl CONSTANT)
    Q_PROPERTY(QString privacyPolicyUrl READ privacyPolicyUrl CONSTANT)
    Q_PROPERTY(bool tunMode READ tunMode NOTIFY changed)
    Q_PROPERTY(QString nodeCountry READ nodeCountry NOTIFY changed)
    // The member of an automatic node that carries the traffic, with its latency; empty until known.
    Q_PROPERTY(QString autoMemberText READ autoMemberText NOTIFY changed)
    // The mode selector: the mode shown (a waiting change's target first), whether a change waits,
    // the base-mode lock, and the Direct Priority row under rule mode.
    Q_PROPERTY(RoutingChoice shownMode READ shownMode NOTIFY changed)
    Q_PROPERTY(bool modeSelectorShown READ modeSelectorShown NOTIFY changed)
    Q_PROPERTY(bool modePending READ modePending NOTIFY changed)
    Q_PROPERTY(QString modeQueuedText READ modeQueuedText NOTIFY changed)
    Q_PROPERTY(bool modeLocked READ modeLocked NOTIFY changed)
    // How long the highlight slides after a base-mode tap; further taps are ignored meanwhile.
    Q_PROPERTY(int modeSlideMs READ modeSlideMs CONSTANT)
    // Where the highlight goes: the tapped mode from the tap on, else the mode shown (rule for
    // Direct Priority); and whether a tap's slide still runs (taps are ignored meanwhile).
    Q_PROPERTY(RoutingChoice highlightMode READ highlightMode NOTIFY changed)
    Q_PROPERTY(bool modeSliding READ modeSliding NOTIFY changed)
    // Under the Direct Priority row while the mode is locked: "Managed by administrator" (and why).
    Q_PROPERTY(QString modeLockCaption READ modeLockCaption NOTIFY changed)
    Q_PROPERTY(bool directPriorityRowShown READ directPriorityRowShown NOTIFY changed)
    Q_PROPERTY(bool directPriorityOn READ directPriorityOn NOTIFY changed)
    // The Direct Priority suggestion: its card (with the mute-all offer once a node was dismissed)
    // and the attention dot on the mode selector's Direct Priority choice.
    Q_PROPERTY(bool directPriorityCardShown READ directPriorityCardShown NOTIFY changed)
    Q_PROPERTY(bool directPriorityMuteAllOffered READ directPriorityMuteAllOffered NOTIFY changed)
    Q_PROPERTY(bool directPriorityDotShown READ directPriorityDotShown NOTIFY changed)
    Q_PROPERTY(bool directPriorityEnabling READ directPriorityEnabling NOTIFY changed)
    // The help sheet of the chosen variant (its information icon shows while the selector is free).
    Q_PROPERTY(bool directPriorityHelpOpen READ directPriorityHelpOpen NOTIFY changed)
    // The proxy-chain banner while connected: the chain applied (route node → exit), or skipped by
    // the running configuration (offers a fixed node or switching the chain off).
    Q_PROPERTY(ChainBanner chainBanner READ chainBanner NOTIFY changed)
    Q_PROPERTY(QString chainNode READ chainNode NOTIFY changed)
    Q_PROPERTY(QString chainExit READ chainExit NOTIFY changed)
    Q_PROPERTY(QString chainProtocol READ chainProtocol NOTIFY changed)
    Q_PROPERTY(QString chainSpoken READ chainSpoken NOTIFY changed)
    Q_PROPERTY(bool chainDisabling READ chainDisabling NOTIFY changed)
    // The package section: one usage row per package, shown for an active account with live packages.
    Q_PROPERTY(qn::PackageUsageModel* usage READ usage CONSTANT)
    Q_PROPERTY(bool packagesShown READ packagesShown NOTIFY changed)
    // Signed in with no usable figures yet: the section's placeholder.
    Q_PROPERTY(bool packagesLoading READ packagesLoading NOTIFY changed)
    // The package slot: the rows, or their loading line for live packages without figures yet; an
    // empty list or only expired packages leave no slot.
    Q_PROPERTY(bool packageSlotShown READ packageSlotShown NOTIFY changed)
    // More than one package: the rows carry a chevron and open the picker.
    Q_PROPERTY(bool packagePickable READ packagePickable NOTIFY changed)
    Q_PROPERTY(qn::PackagePickerModel* picker READ picker CONSTANT)
    Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY changed)

public:
    enum class RoutingChoice { Rule, Global, DirectPriority };
    Q_ENUM(RoutingChoice)
    enum class ChainBanner { None, Active, Skipped };
    Q_ENUM(ChainBanner)

    // Longer than the longest connect, so the flag never ends a connect that is still running.
    static qint64 safetyResetMs();

    explicit HomeController(QObject* parent = nullptr);
    ~HomeController() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);

    QString buttonText() const;
    bool connecting() const { return _connecting; }
    double cooldownRemaining() const { return _cooldownRemaining; }
    ConnectionModel::State state() const;
    QString vpnStateName() const;
    bool loading() const { return _loading; }
    QString loadingText() const { return _loadingText; }
    bool hasNode() const;
    QString statusText() const;
    QString publicIp() const;
    bool canCopyIp() const;
    bool modeChipShown() const;
    bool refreshing() const;
    bool mainCardFailed() const { return _mainCardFailed; }
    // The selected-server tile's identity: "none", "auto_<product>_<members>", address:port, id or
    // the node's type; throws for a stored selection that is no node record.
    static QString buildNodeIdentifier(const std::optional<NodeService::SelectedNode>& node);
    bool tunMode() const;
    QString nodeCountry() const;
    QString autoMemberText() const;
    RoutingChoice shownMode() const;
    bool modeSelectorShown() const;
    bool modePending() const;
    QString modeQueuedText() const;
    bool modeLocked() const;
    static constexpr qint64 kModeSlideMs = 350;
    // kModeSlideMs; test builds may stretch it (QN_TEST_MODE_SLIDE_MS) so a journey can tap inside it.
    static int modeSlideMs();
    RoutingChoice highlightMode() const;
    bool modeSliding() const { return _slideTimer.has_value(); }
    QString modeLockCaption() const;
    bool directPriorityRowShown() const;
    bool directPriorityOn() const;
    bool directPriorityCardShown() const { return _prompt.showsBanner(); }
    bool directPriorityMuteAllOffered() const { return _prompt.offersGlobalMute; }
    bool directPriorityDotShown() const { return _prompt.showsAttentionDot(); }
    bool directPriorityEnabling() const { return _directPriorityEnabling; }
    const DirectPriorityPromptState& directPriorityPrompt() const { return _prompt; }
    ChainBanner chainBanner() const;
    QString chainNode() const;
    QString chainExit() const;
    QString chainProtocol() const;
    QString chainSpoken() const;
    bool chainDisabling() const { return _chainDisabling; }
    PackageUsageModel* usage() { return &_usage; }
    bool packagesShown() const;
    bool packagesLoading() const;
    bool packageSlotShown() const;
    bool packagePickable() const { return _usage.rowCount() > 1; }
    PackagePickerModel* picker() { return &_picker; }
    bool pickerOpen() const { return _pickerOpen; }
    // True when no package can be used: an empty list, or every package with records and none of
    // them active (a package without records counts by its nodes).
    static bool hasOnlyExpiredPackages(const QList<UserProductsResponse>& products);

    // A base-mode tap of the mode selector (ignored while locked, while the highlight still slides
    // from the last accepted tap, and on the mode in force).
    Q_INVOKABLE void tapMode(qn::HomeController::RoutingChoice mode);
    Q_INVOKABLE void setDirectPriority(bool enable);
    // A usage row's tap: the picker with several packages, the usage warning for a lone package
    // that runs low; otherwise nothing.
    Q_INVOKABLE void tapUsageRow(int row);
    // A picker row's tap: switches to a selectable row's package and closes the picker.
    Q_INVOKABLE void choosePackage(int row);
    Q_INVOKABLE void closePicker();
    // The skipped chain banner: closed for the rest of the run, or the chain switched off.
    Q_INVOKABLE void dismissSkippedChain();
    Q_INVOKABLE void disableProxyChain();
    // Switches the proxy chain off in the stored settings (awaitable, tests).
    Task<> disableProxyChainNow();
    Q_INVOKABLE void copyIp();
    // The suggestion card's actions: switch Direct Priority on (one request at a time), stop
    // suggesting it for this server, or for every server.
    Q_INVOKABLE void enableDirectPriorityFromCard();
    Q_INVOKABLE void dismissDirectPriorityCard();
    Q_INVOKABLE void muteDirectPriorityCard();
    // The help sheet: open, close, stake a domain rule for the chosen variant and open the rules
    // settings (proxy under Direct Priority, direct under the standard rules), or switch Direct
    // Priority off.
    bool directPriorityHelpOpen() const { return _directPriorityHelpOpen; }
    Q_INVOKABLE void openDirectPriorityHelp();
    Q_INVOKABLE void closeDirectPriorityHelp();
    Q_INVOKABLE void addDomainRuleFromHelp();
    Q_INVOKABLE void turnOffDirectPriorityFromHelp();
    // The server-list entry: opens its page where the route exists, else says to choose a node.
    Q_INVOKABLE void requestServerList();

    // The page mounted: follow the connection state and the account's selection.
    Q_INVOKABLE void load();
    // The page has started (and again whenever the account becomes normal): the launch
    // announcement, when it is due, after the current frame; never two checks at a time.
    Q_INVOKABLE void checkLaunchAnnouncement();
    bool launchCheckPending() const { return _launchCheckPending; }
    // The page went away: a running connect sees an unmounted screen at its next check.
    Q_INVOKABLE void unload();
    Q_INVOKABLE void tap();
    // The top bar's refresh: packages and nodes from the server, then the public IP.
    Q_INVOKABLE void refresh();
    // A tap on one of the footer's links: the browser, or a notice why not.
    Q_INVOKABLE void openFooterLink(const QString& address);
    Task<> openFooterLinkTask(QString address);
    static QString licenceAgreementUrl();
    static QString privacyPolicyUrl();
    Task<> refreshHomePageData();
    // After a purchase: the account's data again, once a refresh already running has ended (the
    // answer it brings may predate the purchase); dropped when the session has changed meanwhile.
    Q_INVOKABLE void refreshAfterPurchase();
    Task<> refreshHomePageDataAfterPurchase();
    bool postPurchaseRefreshPending() const { return _postPurchaseRefreshPending; }

    void setConnectingState(bool connecting);
    // Restarts the automatic node's member poll from its first phase (after a hot switch between
    // automatic nodes the old member means nothing); nothing when it may not run.
    void restartAutoSelectorPipeline();
    // A failed connect: the "Error" dialog with the connection's message (previews show it too).
    void showError(const QString& text);
    // What a home without services shows (previews): the public IP, the mode chip, the packages.
    struct Readings {
        QString ip;
        std::optional<bool> tun;
        QList<UserProductsResponse> products;
        std::optional<UserProductsResponse> selected;
        // The Direct Priority choice under rule mode and the suggestion as evaluated.
        bool directPriorityRow = false;
        std::optional<DirectPriorityPromptState> prompt;
        std::optional<ProxyChainRuntimeSnapshot> chain;
        bool mainCardFailed = false;
        // The base-mode lock's caption (locked when given).
        std::optional<QString> lockCaption = std::nullopt;
        // A routing change waiting behind the one in flight (shown as waiting when given).
        std::optional<RoutingChoice> pendingMode = std::nullopt;
        // The rest of a connect cooldown the button shows (disabled, its bar draining).
        std::optional<double> cooldown = std::nullopt;
    };
    void showReadings(Readings readings);
    // The tap's work, awaitable (tests).
    Task<> onTap();
    // The window shown again: the tunnel's state at once, the public IP after 2 s, the automatic
    // node's member after 500 ms, and the account's selection restored from storage.
    void onForeground();
    // The window hidden: the restoration's timers stop and a restoration in progress ends.
    void onBackground();
    bool isRestoringState() const { return _isRestoringState; }
    // The application quits: the restoration's and the public IP's timers stop.
    void stopTimersForShutdown() { cancelRestorationTimers(); }
    // Whether a restored node stands for the node selected now (the running tunnel keeps it).
    static bool isSameRestoredNode(const std::optional<NodeService::SelectedNode>& current,
                                   const std::optional<NodeService::SelectedNode>& restored);
    // The core's control interface became available (or not): the automatic node's poll may start
    // now, and the connected node's latency is measured through it.
    void _onClashApiAvailabilityChanged(bool available);
    void startOwedPoll();
    static constexpr qint64 kResumeIpDelayMs = 2000;
    static constexpr qint64 kResumeAutoNodeDelayMs = 500;
    // The usage warning of one package: exhausted or running out, with the upgrade offer and,
    // for the selected package used up, the switch to another package with data.
    Task<> showUsageWarning(UserProductsResponse product);
    // How long an exhausted package's warning stays quiet once shown.
    static constexpr qint64 kUsageWarningQuietMs = 3600000;

signals:
    void changed();
    void contextChanged();
    // The tap needs a node first (selected-server tile and servers entry).
    void serverListRequested();

private:
    void onLanguageChanged();
    class Screen;
    class LaunchView;
    class TapHome;
    class ClashApiListener;
    std::unique_ptr<ClashApiListener> _clashApiListener;
    Task<> runLaunchAnnouncement();
    bool hasServices() const;
    bool signingOut() const;
    void startAccountUpkeep();
    // Every mount, once local storage is ready: the tunnel's state and the public IP, the settings,
    // then the signed-in account from its cache (a session begun after start-up gets them too).
    Task<> initializeAfterStorageReady();
    Task<> initializeAppState();
    void markStorageError();
    void refreshUsage();
    void runRestoration();
    // Start-up and a sign-in: notification polling for the stored account.
    void startNotificationPolling();
    Task<> startNotificationPollingNow();
    // Start-up and a signed-in standing: the session's one invoice fetch that brings the renewal reminder.
    void maybeDeliverRenewalNotice();
    Task<> restore(AccountWriteGuard guard);
    void applyRestored(const AccountWriteGuard& guard, std::optional<UserState> remembered, std::optional<UserProductsResponse> product,
                       std::optional<NodeService::SelectedNode> node, QList<UserProductsResponse> products);
    void cancelRestorationTimers();
    // An outside change that moves the highlight away from the tapped mode ends the slide's guard.
    void followShownMode();
    void arm(std::optional<Clock::TimerId>& timer, qint64 ms, std::function<void()> action);
    // Evaluates the Direct Priority suggestion again and re-arms its expiry.
    void refreshPrompt();
    // Starts the cooldown display when the connection's cooldown runs; ends itself.
    void checkCooldown();
    void tickCooldown();
    std::optional<Json> claimNode() const;
    Task<> enableDirectPriority();
    void checkUsageWarnings(const QList<UserProductsResponse>& products);
    void switchPackage(UserProductsResponse product);
    QList<UserProductsResponse> shownProducts() const;
    std::optional<UserProductsResponse> shownSelection() const;
    std::optional<SavedSettings> settings() const;

    QPointer<ViewContext> _context;
    AppStateService* _appState = nullptr;
    VPNService* _vpn = nullptr;
    VPNConnectionService* _connection = nullptr;
    Clock* _clock = nullptr;
    std::shared_ptr<Screen> _screen;
    std::shared_ptr<TapHome> _tapHome;  // handed to node taps (server list, tray) while loaded
    std::shared_ptr<void> _subscriptions;
    QMetaObject::Connection _foregroundConnection;
    QMetaObject::Connection _applicationStateConnection;
    bool _connecting = false;
    // The controller came up while the connecting flag held its poll start back: owed once it drops.
    bool _pollStartOwed = false;
    std::optional<Clock::TimerId> _resetTimer;
    bool _loading = false;
    QString _loadingText;
    bool _postPurchaseRefreshPending = false;
    quint64 _postPurchaseRefreshGeneration = 0;
    // The purchase page is on top: its closing asks for the refresh after a purchase.
    bool _purchasePageShown = false;
    void onLoadingChanged();
    void checkMainCard();
    bool _mainCardFailed = false;
    void followPurchasePage();
    double _cooldownRemaining = 0;
    std::optional<qint64> _cooldownEndsAt;  // monotonic
    std::optional<Clock::TimerId> _cooldownTimer;
    std::optional<QString> _overrideText;
    std::optional<ConnectionModel::State> _lastState;
    bool _chainDisabling = false;
    bool _isRestoringState = false;
    // Set when the window was hidden: only a return from there is a foreground (the first showing is the start).
    bool _wasInBackground = false;
    std::optional<Clock::TimerId> _restorationTimer, _vpnRefreshTimer, _ipRefreshTimer, _autoResumeTimer;
    DirectPriorityPromptState _prompt;
    std::optional<Clock::TimerId> _promptTimer;
    std::optional<QDateTime> _promptExpiry;
    bool _directPriorityEnabling = false;
    bool _directPriorityHelpOpen = false;
    // Set from an accepted base-mode tap until the slide ends: whether the highlight goes to global.
    std::optional<Clock::TimerId> _slideTimer;
    bool _slideToGlobal = false;
    bool _globalShown = false;
    // The highlight's mode from an accepted tap until the shown mode moves or the change ends.
    std::optional<bool> _highlightGlobal;
    quint64 _modeTapId = 0;
    QMetaObject::Connection _dismissalsConnection;
    QMetaObject::Connection _remoteConnection;
    PackageUsageModel _usage;
    PackagePickerModel _picker;
    bool _pickerOpen = false;
    // Warning key to the wall time it was last scheduled; lives as long as the screen.
    QHash<QString, qint64> _shownWarnings;
    bool _loadRequested = false;
    bool _launchCheckPending = false;
    std::optional<Readings> _readings;
    QMetaObject::Connection _actionsConnection;
    QMetaObject::Connection _pollConnection;
};

} // namespace qn
