#pragma once
// The home screen's main button: a tap signs in, opens the server list, disconnects or connects.
// A connect takes the "connect" claim, generates the configuration and makes up to three start
// attempts 2 s apart; a remote rule-set download failure switches the download detour to the
// proxy once, then falls back to the shipped rule sets once.
#include "core/async/task.h"
#include "core/time/clock.h"
#include "models/products/auto_node.h"
#include "models/products/product_models.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "models/user_state.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/vpn_service.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class AppLocalizations;

class DirectPriorityConfigException;
// A Direct Priority refusal in the user's words, its reason's name in parentheses (English without
// a catalogue), and its terminal rule-set failure code.
QString directPriorityRefusalText(const DirectPriorityConfigException& e, const AppLocalizations* l10n);
QString directPriorityFailureCode(const DirectPriorityConfigException& e);

// What a connect expects of its rule sets (the adapter's default set; the built-in one without an adapter).
RuleSetExpectation ruleSetExpectationFor(const ConfigAdapterService* adapter, const SavedSettings& settings, RoutingMode mode);

// The document generator (VPNConfigService::generateConfigWithContext in the application).
using ConfigGenerator = std::function<Task<GeneratedConfigWithContext>(ConfigGenerationRequest)>;

// The home screen as the tap sees it. Only the user's own cancel cancels a connect: the screen's
// connecting flag and its safety reset are display state.
class ConnectScreen {
public:
    virtual ~ConnectScreen() = default;
    virtual void setConnectingState(bool connecting) = 0;
    virtual bool connectCancelledByUser() const = 0;
    virtual bool isServerListLoading() const { return false; }
    virtual void openServerList(const QList<UserProductsResponse>& products) { Q_UNUSED(products); }
};

struct ConnectTap {
    std::function<void()> hideLoading;
    QList<UserProductsResponse> products;
    std::function<void()> onLoginRequired;
    std::optional<VpnNode> selectedNode;
    std::optional<UserProductsResponse> selectedProduct;
    std::function<void(const QString&)> showError;
    std::function<void(const QString&)> showLoading;
    UserState userState = UserState::notLogin;
    VpnConnectionState vpnState = VpnConnectionState::disconnected;
    // The home screen; expired when it is gone (the tap's view is then unmounted).
    std::weak_ptr<ConnectScreen> screen;
    // The catalogue of now (a language switch during the connect replaces it); null: English.
    std::function<const AppLocalizations*()> l10n;

    const AppLocalizations* texts() const { return l10n ? l10n() : nullptr; }
};

class VPNConnectionService {
public:
    static constexpr int kMaxAttempts = 3;
    static constexpr qint64 kRetryDelayMs = 2000;
    // The longest a connect can take: every attempt's start confirmation and its stop, and the
    // waits between them. A screen's safety reset of its connecting flag must be longer.
    static constexpr qint64 kWorstCaseConnectMs = kMaxAttempts * (30000 + VPNService::kStopBudgetMs + 5000) + 2 * kRetryDelayMs;

    struct Deps {
        VPNService* vpn = nullptr;
        RuleSetStatePublisher* ruleSets = nullptr;
        Clock* clock = nullptr;
        std::function<Task<SavedSettings>()> loadSettings;
        ConfigGenerator generate;
        VpnNotices* notices = nullptr;  // what the user is told; null: nothing
        std::function<Task<>(std::optional<VpnNode>)> updateSelectedNode;
        std::function<Task<>(UserProductsResponse)> updateSelectedProduct;
        // The stored "selectedNode" record: the node is looked up in its own package first.
        std::function<Task<std::optional<Json>>()> readStoredSelection;
        // The application state's selected package, which the selection is resynced to.
        std::function<std::optional<UserProductsResponse>()> selectedProduct;
        // Rebuilds and publishes the per-country automatic nodes of a package the connect moved to.
        std::function<void(const UserProductsResponse&, const AppLocalizations&)> rebuildCountryAutoNodes;
        // What a connect expects of its rule sets, and the default set the shipped copies must cover.
        const ConfigAdapterService* adapter = nullptr;
        // The connect succeeded on this node: node selection remembers the automatic node the
        // tunnel runs on (a tap on it then closes the list instead of switching again).
        std::function<void(const VpnNode&)> onConnected;
    };

    explicit VPNConnectionService(Deps deps);

    // Never throws: every failure ends in tap.showError or a log line.
    Task<> onFunctionButtonTap(ConnectTap tap);
    // Connects the tap's node at once, without the tap's cooldown: a reconnect after the caller's
    // own teardown. Never throws: failures end in tap.showError.
    Task<> connectAfterTeardown(ConnectTap tap);
    static QString getConnectionButtonText(UserState userState, VpnConnectionState vpnState, const AppLocalizations* l10n);
    static QList<UserProductsResponse> connectionProductsForSelection(const QList<UserProductsResponse>& products,
                                                                      const std::optional<UserProductsResponse>& selected);
    static TerminalOutcome terminalOutcomeFor(std::exception_ptr error);

private:
    struct Connect;
    Task<> tapBody(ConnectTap tap);
    Task<> connectSelected(ConnectTap tap);
    Task<> connectFlow(std::shared_ptr<Connect> c);
    Task<> runAttempts(std::shared_ptr<Connect> c);
    Task<std::optional<GeneratedConfigWithContext>> regenerate(std::shared_ptr<Connect> c, SavedSettings settings, bool bundled);
    void finishOperation(Connect& c, std::exception_ptr error);
    static ConfigGenerationRequest generationRequest(const Connect& c, QList<ProductNode> nodes, SavedSettings settings);
    bool canFallBackToBundledRuleSets(const SavedSettings& settings) const;

    Deps _deps;
    Clock* _clock;
};

} // namespace qn
