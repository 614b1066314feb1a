#pragma once
// Everything between a request to see the server list and the node it returns: the packages
// loaded once (single flight), an account without a live package led to the renewal page when the
// network is really up, fetch failures reported, an unusable package selection repaired, the list
// opened and its node applied. The servers entry, the selected-server tile and the connect button
// without a node all come through here; the list page clears the loading flag when it closes.
#include "core/async/liveness.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "services/products/node_service.h"
#include "services/products/refresh_service.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace qn {

class AppStateService;
class AppLocalizations;

enum class ProductDataStatus { notStarted, loading, succeededWithData, succeededEmpty, networkError, storageError, credentialError };

// What the entry needs outside the account state: the server, the network, the pages and the
// user-facing messages. The application's is made from the root; tests script one.
class ServerListEntryHost {
public:
    virtual ~ServerListEntryHost() = default;
    virtual Task<ProductsFetchResult> fetchProducts() = 0;
    virtual Task<bool> isNetworkAvailable() = 0;
    // Opens the list and completes with the node it closes with (none: closed without a choice).
    virtual Task<std::optional<NodeService::SelectedNode>> openServerList() = 0;
    // Opens the renewal page; completes when it closes.
    virtual Task<> openRenewal() = 0;
    // The stored e-mail and password; empty texts when missing.
    virtual Task<std::pair<QString, QString>> storedCredentials() = 0;
    virtual bool settingsLoaded() const = 0;
    virtual void showInfo(const QString& text, qint64 durationMs, bool alert = false) = 0;
    virtual void showErrorToast(const QString& text) = 0;
    virtual Task<> showErrorDialog(QString title, QString text) = 0;
    virtual const AppLocalizations& texts() const = 0;
};

class ServerListEntry : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kPreloadSettleMs = 2000;
    static constexpr qint64 kFetchSettleMs = 50;

    ServerListEntry(AppStateService& appState, Clock& clock, ServerListEntryHost& host, QObject* parent = nullptr);
    ~ServerListEntry() override;

    // The entry: ignored while one runs; the list opens at most once per entry.
    Task<> onServerListButtonTap();
    // The single-flight fetch (start-up and the package section call it too).
    Task<> fetchProductDataOnce();

    ProductDataStatus status() const { return _status; }
    void setStatus(ProductDataStatus status);
    bool isFetchingProducts() const { return _isFetchingProducts; }
    bool isLoadingServerList() const { return _isLoadingServerList; }
    void setLoadingServerList(bool loading);
    bool isRenewalFlowActive() const { return _isRenewalFlowActive; }
    // The selected-server tile accepts taps only when this holds.
    bool isInteractive() const;
    bool isBusy() const;
    // Sign-out clean-up: back to not started.
    void reset();

    // The renewal page's one read of the stored pair; held in memory only while the flow runs.
    std::optional<std::pair<QString, QString>> takeRenewalCredentials();

    static bool hasEmptyData(const QList<UserProductsResponse>& products);

signals:
    void changed();
    // Tiles measure again: every tile, or only the selected node's (after a choice was applied).
    void pingTilesRequested(bool selectedOnly);

private:
    Task<> ensureProductDataLoaded();
    Task<bool> shouldRedirectToRenewal();
    Task<> runRenewalFlow();
    Task<> openAndApply();
    void applyFetched(const ProductsFetchResult& result);
    bool loggingOut() const;

    AppStateService& _appState;
    Clock& _clock;
    ServerListEntryHost& _host;
    ProductDataStatus _status = ProductDataStatus::notStarted;
    bool _isFetchingProducts = false;
    Completer<void> _fetchDone;  // completed when the running single-flight fetch ends
    bool _isLoadingServerList = false;
    bool _isRenewalFlowActive = false;
    std::optional<std::pair<QString, QString>> _renewalCredentials;
    int _productsListener = 0;
    LivenessGuard _alive;
};

} // namespace qn
