/*
 * Connects the shared ServerListEntry to the application's pages, storage, network and messages.
 * The entry calls Host, Host pushes a route and waits for it to close, and the list page leaves
 * its node in _chosen through noteChosen() before that.
 */
#include "screens/servers/server_list_views.h"

#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app/view_context.h"
#include "app/wiring/servers_wiring.h"
#include "services/account/app_state_service.h"
#include "services/latency/ping_manager.h"
#include "services/platform/connectivity_check.h"
#include "services/ui/message_dialog.h"
#include "services/ui/snackbar_service.h"
#include "storage/secure_storage_service.h"

namespace qn {

class ServerListViews::Host final : public ServerListEntryHost {
public:
    // Only references are kept, so the services and the navigator must outlive this object.
    Host(const ViewServices& services, Navigator& navigator, ServerListViews& owner)
        : _services(services), _navigator(navigator), _owner(owner) {}

    Task<ProductsFetchResult> fetchProducts() override {
        ProductsFetchResult result = co_await _services.appState->refreshService().getProductsWithSource();
        co_return result;
    }
    Task<bool> isNetworkAvailable() override {
        const bool up = co_await _services.servers->connectivity().isNetworkAvailable();
        co_return up;
    }
    Task<std::optional<NodeService::SelectedNode>> openServerList() override {
        // Drops any earlier choice, so a page closed without choosing cannot return the node from
        // a previous visit.
        _owner._chosen.reset();
        const auto closed = co_await _navigator.push(Navigator::Route::ServerList);
        if (!closed) co_return std::nullopt;
        co_return _owner.takeChosen();
    }
    Task<> openRenewal() override {
        const auto closed = co_await _navigator.push(Navigator::Route::Renewal);
        Q_UNUSED(closed);
    }
    Task<std::pair<QString, QString>> storedCredentials() override {
        SecureStorageService* secure = _services.secure ? _services.secure : &SecureStorageService::instance();
        const auto stored = co_await secure->getCredentials();
        // A missing key and a key without a value both become an empty text, which
        // runRenewalFlow() reports as invalid credentials.
        auto text = [&stored](const char* key) {
            const auto it = stored.find(QString::fromLatin1(key));
            return it != stored.end() && it->second ? *it->second : QString();
        };
        co_return std::make_pair(text("email"), text("password"));
    }
    bool settingsLoaded() const override { return _services.appState->savedSettingsNotifier.value().has_value(); }
    void showInfo(const QString& text, qint64 durationMs, bool alert) override {
        // An alert uses the error style but keeps the caller's duration.
        if (alert) SnackbarService::instance().showError(text, durationMs);
        else SnackbarService::instance().showInfo(text, durationMs);
    }
    void showErrorToast(const QString& text) override { SnackbarService::instance().showError(text); }
    Task<> showErrorDialog(QString title, QString text) override {
        co_await MessageDialog::show(std::move(title), std::move(text), texts().ok(), DialogType::error);
    }
    const AppLocalizations& texts() const override { return appLocalizationsQml()->catalogue(); }

private:
    const ViewServices& _services;
    Navigator& _navigator;
    ServerListViews& _owner;
};

// The entry takes *_host, so _host must stay declared before _entry; destruction then runs in
// reverse and the entry goes first. appState and clock are dereferenced here and must not be null.
ServerListViews::ServerListViews(const ViewServices& services, Navigator& navigator)
    : _host(std::make_unique<Host>(services, navigator, *this)),
      _entry(std::make_unique<ServerListEntry>(*services.appState, *services.clock, *_host)), _wiring(services.servers) {}

// Defined here because unique_ptr needs the complete Host to delete it.
ServerListViews::~ServerListViews() = default;

PingManager& ServerListViews::pingManager() { return _wiring->pingManager(); }

} // namespace qn
