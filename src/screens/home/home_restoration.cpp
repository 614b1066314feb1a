// The home screen back in the foreground: the tunnel's state, the public IP, the automatic node's
// member and the account's selection are restored, each on its own timer.
#include "screens/home/home_controller.h"
#include "services/ip/origin_ip_service.h"

#include "app/auto_node_poll.h"
#include "app/root_view.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/subscriptions/renewal_notice_service.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";

QString describeNode(const std::optional<NodeService::SelectedNode>& node) {
    if (!node) return QStringLiteral("null");
    if (std::holds_alternative<AutoNode>(*node)) return QStringLiteral("AutoNode");
    if (const auto* product = std::get_if<ProductNode>(&*node)) {
        if (const auto* c = std::get_if<UserClassicVmessProduct>(product)) return QStringLiteral("WHMCS:%1:%2").arg(c->address).arg(c->port);
        const auto& n = std::get<NewSystemProduct>(*product);
        return QStringLiteral("WHMCS_NEW:%1:%2").arg(n.address).arg(n.port);
    }
    const Json& map = std::get<Json>(*node);
    for (const char* key : {"id", "address"})
        if (map.is_object() && map.contains(key)) return QStringLiteral("Map:") + toQString(map[key].is_string() ? map[key].get<std::string>() : map[key].dump());
    return QStringLiteral("Map:unknown");
}

std::optional<QString> nodeId(const NodeService::SelectedNode& node) {
    if (const auto* a = std::get_if<AutoNode>(&node)) return a->id;
    if (const auto* map = std::get_if<Json>(&node); map && map->is_object()) {
        for (const char* key : {"id", "nodeId"})
            if (map->contains(key) && !(*map)[key].is_null())
                return (*map)[key].is_string() ? toQString((*map)[key].get<std::string>()) : toQString((*map)[key].dump());
    }
    return std::nullopt;
}

std::optional<QString> nodeAddress(const NodeService::SelectedNode& node) {
    if (const auto* product = std::get_if<ProductNode>(&node))
        return std::visit([](const auto& n) { return std::optional<QString>(n.address); }, *product);
    if (const auto* map = std::get_if<Json>(&node); map && map->is_object() && map->contains("address") && (*map)["address"].is_string())
        return toQString((*map)["address"].get<std::string>());
    return std::nullopt;
}

std::optional<qint64> nodePort(const NodeService::SelectedNode& node) {
    if (const auto* product = std::get_if<ProductNode>(&node))
        return std::visit([](const auto& n) { return std::optional<qint64>(n.port); }, *product);
    if (const auto* map = std::get_if<Json>(&node); map && map->is_object()) {
        for (const char* key : {"port", "clientPort", "backendPort"}) {
            if (!map->contains(key)) continue;
            const Json& v = (*map)[key];
            if (v.is_number_integer()) return v.get<qint64>();
            if (v.is_string()) {
                bool ok = false;
                const qint64 n = toQString(v.get<std::string>()).trimmed().toLongLong(&ok);
                return ok ? std::optional<qint64>(n) : std::nullopt;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}
} // namespace

QString HomeController::buildNodeIdentifier(const std::optional<NodeService::SelectedNode>& node) {
    if (!node) return QStringLiteral("none");
    if (const auto* a = std::get_if<AutoNode>(&*node))
        return QStringLiteral("auto_") + (a->productUuid.isEmpty() ? QStringLiteral("auto") : a->productUuid) + QLatin1Char('_') +
               QString::number(a->nodeCount());
    if (const auto* map = std::get_if<Json>(&*node)) {
        // A stored selection that is no node record at all cannot be shown: reading it throws,
        // and the main card's guard shows its fallback.
        const bool automatic = AutoNode::isAutoNode(*map);
        if (automatic && !map->is_object()) return QStringLiteral("auto_unknown");
        if (!map->is_object()) throw std::runtime_error("the stored node is not a node record: " + map->dump().substr(0, 80));
        if (automatic) {
            const auto text = [&](const char* key) -> std::optional<QString> {
                if (!map->contains(key) || (*map)[key].is_null()) return std::nullopt;
                const Json& v = (*map)[key];
                return toQString(v.is_string() ? v.get<std::string>() : v.dump());
            };
            const std::optional<QString> id = text("id");
            const QString head = id ? QStringLiteral("auto_") + *id : QStringLiteral("auto_map");
            const QString count = text("nodeCount").value_or(text("availableNodes").value_or(QStringLiteral("unknown")));
            return head + QLatin1Char('_') + count;
        }
    }
    const std::optional<QString> address = nodeAddress(*node);
    if (address && !address->isEmpty()) {
        const std::optional<qint64> port = nodePort(*node);
        return port ? *address + QLatin1Char(':') + QString::number(*port) : *address;
    }
    if (const std::optional<QString> id = nodeId(*node); id && !id->isEmpty()) return *id;
    if (std::holds_alternative<Json>(*node)) return QStringLiteral("Map");
    const auto& product = std::get<ProductNode>(*node);
    return std::holds_alternative<UserClassicVmessProduct>(product) ? QStringLiteral("UserClassicVmessProduct") : QStringLiteral("NewSystemProduct");
}

// The main card's inputs under one guard: when they cannot be built the fallback card offers the
// way back to the server list instead of an empty home.
void HomeController::checkMainCard() {
    if (!_appState) return;
    bool failed = false;
    const std::optional<NodeService::SelectedNode> node = _appState->selectedNodeNotifier.value();
    try {
        const QString key = buildNodeIdentifier(node);
        const QString label = buttonText();
        Q_UNUSED(key);
        Q_UNUSED(label);
    } catch (const std::exception& e) {
        log::error(QString(kTag) + " ❌ HomePageState._buildMainCard error: " + QString::fromUtf8(e.what()));
        log::error(QString(kTag) + "    Selected node snapshot: " + describeNode(node));
        failed = true;
    }
    if (failed == _mainCardFailed) return;
    _mainCardFailed = failed;
    emit changed();
}

bool HomeController::isSameRestoredNode(const std::optional<NodeService::SelectedNode>& current,
                                        const std::optional<NodeService::SelectedNode>& restored) {
    if (!current || !restored) return false;
    const auto* a1 = std::get_if<AutoNode>(&*current);
    const auto* a2 = std::get_if<AutoNode>(&*restored);
    if (a1 && a2) return a1->productUuid == a2->productUuid && a1->nodeCount() == a2->nodeCount();
    const auto* p1 = std::get_if<ProductNode>(&*current);
    const auto* p2 = std::get_if<ProductNode>(&*restored);
    if (p1 && p2 && p1->index() == p2->index()) {
        if (const auto* c1 = std::get_if<UserClassicVmessProduct>(p1)) {
            const auto& c2 = std::get<UserClassicVmessProduct>(*p2);
            return c1->uuid == c2.uuid && c1->address == c2.address && c1->port == c2.port;
        }
        const auto& n1 = std::get<NewSystemProduct>(*p1);
        const auto& n2 = std::get<NewSystemProduct>(*p2);
        return n1.address == n2.address && n1.port == n2.port && n1.protocolType == n2.protocolType;
    }
    const auto id1 = nodeId(*current);
    const auto id2 = nodeId(*restored);
    if (id1 && id2) return *id1 == *id2;
    const auto ad1 = nodeAddress(*current);
    const auto ad2 = nodeAddress(*restored);
    if (!ad1 || !ad2 || *ad1 != *ad2) return false;
    const auto port1 = nodePort(*current);
    const auto port2 = nodePort(*restored);
    return !port1 || !port2 || *port1 == *port2;
}

void HomeController::arm(std::optional<Clock::TimerId>& timer, qint64 ms, std::function<void()> action) {
    if (timer) _clock->cancelTimer(*timer);
    std::optional<Clock::TimerId>* slot = &timer;
    timer = _clock->startTimer(ms, [slot, action = std::move(action)] {
        slot->reset();
        action();
    });
}

void HomeController::cancelRestorationTimers() {
    if (!_clock) return;
    for (std::optional<Clock::TimerId>* t : {&_restorationTimer, &_vpnRefreshTimer, &_ipRefreshTimer, &_autoResumeTimer}) {
        if (*t) _clock->cancelTimer(**t);
        t->reset();
    }
}

void HomeController::onForeground() {
    if (!_screen || !_clock) return;
    if (RenewalNoticeService* notice = _context ? _context->services().renewalNotice : nullptr) notice->refreshDay();
    cancelRestorationTimers();
    arm(_restorationTimer, 0, [this] {
        if (_screen && !signingOut()) runRestoration();
    });
}

void HomeController::onBackground() {
    cancelRestorationTimers();
    _isRestoringState = false;
}

void HomeController::runRestoration() {
    if (_isRestoringState || signingOut() || !hasServices()) return;
    _isRestoringState = true;
    arm(_vpnRefreshTimer, 0, [this] {
        if (!_screen || signingOut()) {
            log::info(QString(kTag) + " 🔄 Skipping VPN refresh - app unmounted or logout in progress");
            return;
        }
        log::info(QString(kTag) + " 🔄 Performing VPN state refresh");
        spawn(QStringLiteral("VPNService.refreshStatus"), _vpn->refreshStatus());
    });
    arm(_ipRefreshTimer, kResumeIpDelayMs, [this] {
        if (!_screen || signingOut()) return;
        const VpnConnectionState vpnState = _vpn->stateOrDisconnected();
        if (vpnState == VpnConnectionState::connecting || vpnState == VpnConnectionState::disconnecting) return;
        log::info(QString(kTag) + " 🌐 Refreshing IP address after app resume");
        spawn(QStringLiteral("AppStateService.getCurrentIp"), [](AppStateService* appState, VpnConnectionState s) -> Task<> {
            const QString ip = co_await appState->getCurrentIp(true, s);
            Q_UNUSED(ip);
        }(_appState, vpnState));
        if (OriginIPService* origin = _context->services().origin)
            spawn(QStringLiteral("OriginIPService.captureOriginIpIfDisconnected"), [](OriginIPService* o) -> Task<> {
                const OriginCaptureOutcome outcome = co_await o->captureOriginIpIfDisconnected();
                Q_UNUSED(outcome);
            }(origin));
    });
    arm(_autoResumeTimer, kResumeAutoNodeDelayMs, [this] {
        if (!_screen || signingOut()) return;
        if (AutoNodePoll* poll = _context->services().autoNodePoll) poll->resume();
    });
    spawn(QStringLiteral("HomeController.restore"), restore(AccountWriteGuard::teardown(QStringLiteral("home resume state restoration"))));
}

// However the account restore ends (called back, stood down, failed or never called back), the
// restoration is over once it has returned.
Task<> HomeController::restore(AccountWriteGuard guard) {
    const QPointer<HomeController> self(this);
    AppStateService* appState = _appState;
    auto remembered = std::make_shared<std::optional<UserState>>();
    const AppStateService::UserStateCallback onUserState = [remembered](UserState s) { *remembered = s; };
    const AppStateService::ProductsCallback onRestored = [self, guard, remembered](std::optional<UserProductsResponse> product,
                                                                                  std::optional<NodeService::SelectedNode> node,
                                                                                  QList<UserProductsResponse> products) {
        if (self) self->applyRestored(guard, *remembered, std::move(product), std::move(node), std::move(products));
    };
    try {
        co_await appState->checkAndRestoreAuthState(_context->rootView().homeView(), onUserState, onRestored);
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + " ⚠️ Error during state restoration: " + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    if (_isRestoringState) {
        log::info(QString(kTag) + (signingOut() ? " 🔄 State restoration aborted due to logout" : " 🔄 State restoration completed"));
        _isRestoringState = false;
    }
    emit changed();
}

void HomeController::applyRestored(const AccountWriteGuard& guard, std::optional<UserState> remembered,
                                   std::optional<UserProductsResponse> product, std::optional<NodeService::SelectedNode> node,
                                   QList<UserProductsResponse> products) {
    if (!guard.permits(QStringLiteral("home resume products callback"))) {
        log::info(QString(kTag) + " ⏭️ Home resume restore stood down; successor owns UI");
        _isRestoringState = false;
        return;
    }
    if (!_screen || signingOut()) {
        _isRestoringState = false;
        log::info(QString(kTag) + " 🔄 State restoration aborted or skipped");
        return;
    }
    if (remembered) _appState->userStateNotifier.setValue(*remembered);
    if (product)
        spawn(QStringLiteral("AppStateService.updateSelectedProduct"),
              _appState->updateSelectedProduct(product, SelectionChangeReason::restoreResolved, guard));
    const auto current = _appState->selectedNodeNotifier.value();
    const bool connected = _vpn->stateOrDisconnected() == VpnConnectionState::connected;
    if (_connecting || (current && !node)) {
        log::info(QString(kTag) + " 🔄 Skipping node restoration - connection in progress or node already selected");
    } else if (!current || !connected) {
        if (node) {
            log::info(QString(kTag) + " 🔄 Restoring selected node: " + describeNode(node));
            spawn(QStringLiteral("AppStateService.updateSelectedNode"), _appState->updateSelectedNode(node, guard));
        }
    } else if (isSameRestoredNode(current, node)) {
        log::info(QString(kTag) + " 🔄 Preserving current node during connected state restoration - VPN stability maintained");
    } else {
        log::info(QString(kTag) + " ⚠️ Warning: Node changed while VPN connected - allowing update");
        log::info(QString(kTag) + " 🔄 Restoring selected node: " + describeNode(node));
        spawn(QStringLiteral("AppStateService.updateSelectedNode"), _appState->updateSelectedNode(node, guard));
    }
    QList<UserProductsResponse> copy = products;
    copy.detach();
    _appState->productsNotifier().setValue(std::move(copy));
    refreshUsage();
}

} // namespace qn
