// The server list in its flat and grouped forms (three packages of thirty nodes, one node selected
// and one being switched to), in both themes, at phone and desktop widths, in Persian and Arabic;
// the page over packages none of which can be offered; and the home screen's selected-server tile
// with nothing selected, a stored map node and the error tile.
#include "app/root_view.h"
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "preview_registry.h"
#include "screens/servers/selected_server_tile_controller.h"
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_controller.h"
#include "services/account/app_state_service.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Gives the same packages on every call, so positions such as node 2 mean the same node wherever
// they are used.
QList<UserProductsResponse> packages() {
    static const char* cities[] = {"Tokyo", "Osaka", "Singapore", "Hong Kong", "Los Angeles", "Frankfurt", "London", "Paris",
                                   "Seoul", "Sydney"};
    // Runs parallel to cities: the same index has to give a city and its country.
    static const char* countries[] = {"jp", "jp", "sg", "hk", "us", "de", "gb", "fr", "kr", "au"};
    static const char* kinds[] = {"", " IPLC", " Relay", " IPv6", ""};
    const NewProtocolType protocols[] = {NewProtocolType::vless, NewProtocolType::trojan, NewProtocolType::hysteria2,
                                         NewProtocolType::shadowsocks, NewProtocolType::unknown};
    QList<UserProductsResponse> list;
    const char* names[] = {"Premium Annual", "Basic Monthly", "Family Plan with a rather long package name"};
    for (int p = 0; p < 3; ++p) {
        UserProductsResponse product;
        product.name = QString::fromLatin1(names[p]);
        product.uuid = QStringLiteral("preview-package-%1").arg(p);
        QList<NewSystemProduct> nodes;
        for (int i = 0; i < 30; ++i) {
            NewSystemProduct n;
            // Node 12 becomes "Singapore 2 Relay": city 12 % 10 = 2, number 12 / 10 + 1 = 2, kind
            // 12 % 5 = 2. The number keeps names apart when the cities come round again.
            n.name = QStringLiteral("%1 %2%3").arg(QLatin1String(cities[i % 10])).arg(i / 10 + 1).arg(QLatin1String(kinds[i % 5]));
            // Package and node index together make each address unique across the three packages,
            // even though their node names repeat.
            n.address = QStringLiteral("node%1-%2.example.test").arg(p).arg(i);
            n.port = 443;
            // Halving the index keeps protocol and kind from moving in step. Nodes 0 and 5 share
            // the first kind but get vless and hysteria2; with i % 5 a kind would have the same
            // protocol throughout.
            n.protocolType = protocols[(i / 2) % 5];
            n.country = QString::fromLatin1(countries[i % 10]);
            nodes << n;
        }
        product.newSystem = nodes;
        list << product;
    }
    return list;
}

// push() is awaited, so it needs a coroutine around it that showList() can hand to spawn().
Task<> pushList(Navigator* navigator) { co_await navigator->push(Navigator::Route::ServerList); }

// Pushes the list on top of Home instead of resetting to it, so Home stays beneath. Callers
// publish their application state beforehand.
void showList() {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    spawn(QStringLiteral("preview.push"), pushList(views.navigator()));
    // Gives the spawned push a chance to run, so that the page is in the window when the caller
    // looks for it. Deferred deletions are delivered separately on the next line.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Uses the first package throughout: node 2 ("Singapore 1 Relay") is the selected one and node 4
// ("Los Angeles 1") the one being switched to. The application state and the page's own preview
// get the same selection, so the two do not contradict each other.
void fill(const PreviewContext& c, bool grouped) {
    const auto list = packages();
    const auto nodes = ServerGrouping::allNodes(list.first());
    // With services the page reads the application state: publish the packages and the selection first.
    if (AppStateService* appState = ViewContext::instance().services().appState) {
        // Signed in, so the rail beside the list offers sign-out as it does in use.
        appState->userStateNotifier.setValue(UserState::loginNormal);
        appState->productsNotifier().setValue(list);
        appState->selectedProductNotifier.setValue(list.first());
        appState->selectedNodeNotifier.setValue(NodeService::SelectedNode(nodes.at(2)));
    }
    showList();
    auto* page = c.window->findChild<ServerListController*>(QStringLiteral("serverListController"));
    if (!page) return;
    // Comes after showList(), since it needs the page. It works without services too, as the
    // packages are passed in directly.
    page->showPreview(list, list.first(), NodeService::SelectedNode(nodes.at(2)), ServerGrouping::nodeKey(nodes.at(4)), grouped);
    if (grouped) {
        // Open the first line-type group too, so the switching and selected tiles show.
        const auto& rows = page->rows()->rows();
        // Row 0 is passed over, so a header there stays as it is; the next header found is opened.
        // The break matters: rows refers to the page's own list, which toggling may change, so it
        // is not walked any further.
        for (size_t i = 1; i < rows.size(); ++i)
            if (rows[i].kind == ServerRowModel::Kind::GroupHeader) {
                page->toggleGroup(int(i));
                break;
            }
    }
}

// Clears the selection before the packages it came from, the reverse of the order in fill(), and
// signs out last. Without services only the account and the route are reset.
void rest() {
    ViewContext& views = ViewContext::instance();
    if (AppStateService* appState = views.services().appState) {
        appState->selectedNodeNotifier.setValue(std::nullopt);
        appState->selectedProductNotifier.setValue(std::nullopt);
        appState->productsNotifier().setValue({});
        appState->userStateNotifier.setValue(UserState::notLogin);
    }
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

// With no locale given, the English set by the renderer stays. The lambda keeps copies of both
// arguments, because it runs after this function has returned.
PreviewState listState(const QString& name, bool grouped, const QString& locale = {}) {
    PreviewState s{
        .name = name,
        .screen = QStringLiteral("servers"),
        .expectVisible = QStringLiteral("serverList"),
        .show =
            [grouped, locale](const PreviewContext& c) {
                // Set before fill() opens the page, so that its texts and direction are right from
                // the start.
                if (!locale.isEmpty()) RootView::instance()->localeController()->setCurrentLocale(locale);
                fill(c, grouped);
            },
        .hide = rest,
    };
    return s;
}

// The latency test: its progress while the batch runs, then how many nodes answered (also in Arabic).
PreviewState latencyState(const QString& name, bool running, const QString& locale = {}) {
    // Builds on the flat list and inherits its screen, hide and default sizes; only the expected
    // item and show are replaced.
    PreviewState s = listState(name, false, locale);
    // Copied before s.show is overwritten, so that the new function calls the old one and not
    // itself.
    const auto show = s.show;
    s.expectVisible = QStringLiteral("serverListLatency");
    s.show = [show, running](const PreviewContext& c) {
        show(c);
        // While running, 12 of the 30 nodes are done and 9 have answered; when finished, 30 are
        // done and 26 answered. The total equals the thirty nodes that packages() puts in a
        // package.
        if (auto* page = c.window->findChild<ServerListController*>(QStringLiteral("serverListController")))
            page->showLatencyPreview(running, running ? 12 : 30, running ? 9 : 26, 30);
    };
    return s;
}

// Published packages of which none can be offered (the all-zero id): the page says so.
PreviewState noValidPackagesState() {
    return PreviewState{
        .name = QStringLiteral("servers_no_valid_packages"),
        .screen = QStringLiteral("servers"),
        .expectVisible = QStringLiteral("serverListNoPackages"),
        .show =
            [](const PreviewContext&) {
                if (AppStateService* appState = ViewContext::instance().services().appState) {
                    // Only the uuid changes. The package keeps its thirty nodes, so it is not for
                    // lack of nodes that it cannot be offered.
                    UserProductsResponse zero = packages().first();
                    zero.uuid = QString::fromLatin1(ServerGrouping::kZeroUuid);
                    appState->userStateNotifier.setValue(UserState::loginNormal);
                    appState->productsNotifier().setValue({zero});
                }
                // Opened only after publishing, so that the page finds the package when it starts.
                // No preview data is passed to it here: the result comes from the application
                // state alone.
                showList();
            },
        .hide = rest,
    };
}

// Opens Home signed in and drops pages waiting for deletion before the lookup, so that an earlier
// tile's controller is not returned. May give null, in which case tileState() sets nothing.
SelectedServerTileController* homeTile(const PreviewContext& c) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return c.window->findChild<SelectedServerTileController*>(QStringLiteral("selectedServerTileController"));
}

// The setter gets the controller by reference and is called at once, while the page is open; it
// must not keep that reference.
PreviewState tileState(const QString& name, std::function<void(SelectedServerTileController&)> set) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("servers"),
        .expectVisible = QStringLiteral("selectedServerTile"),
        .show =
            [set](const PreviewContext& c) {
                if (auto* tile = homeTile(c)) set(*tile);
            },
        .hide = rest,
    };
}

QList<PreviewState> serverStates() {
    QList<PreviewState> list;
    PreviewState flat = listState(QStringLiteral("servers_flat"), false);
    // Four sizes in two themes make eight pictures, against four for a state with the default
    // sizes. The widths in between show where the columns change.
    flat.sizes = {kPhone, kLaptop, kDesktop, kWide};
    list << flat;
    list << listState(QStringLiteral("servers_grouped"), true);
    list << listState(QStringLiteral("servers_flat_fa"), false, QStringLiteral("fa"));
    list << listState(QStringLiteral("servers_grouped_fa"), true, QStringLiteral("fa"));
    PreviewState groupedArabic = listState(QStringLiteral("servers_grouped_ar"), true, QStringLiteral("ar"));
    groupedArabic.sizes = {kPhone, kLaptop, kDesktop, kWide};
    list << groupedArabic;
    list << latencyState(QStringLiteral("servers_latency_running"), true);
    PreviewState latencyDone = latencyState(QStringLiteral("servers_latency_done"), false);
    latencyDone.sizes = {kPhone, kLaptop, kDesktop, kWide};
    list << latencyDone;
    list << latencyState(QStringLiteral("servers_latency_done_ar"), false, QStringLiteral("ar"));
    list << noValidPackagesState();
    list << tileState(QStringLiteral("home_tile_auto"),
                      [](SelectedServerTileController& t) { t.showPreview(std::nullopt, packages(), false); });
    list << tileState(QStringLiteral("home_tile_stored_map"), [](SelectedServerTileController& t) {
        // A stored node is a plain map of strings, port included, and its address belongs to none
        // of the packages. The tile has to draw it from the map alone.
        const Json map{{"name", "Frankfurt 2 (saved)"}, {"address", "203.0.113.9"}, {"port", "8443"}, {"countryCode", "de"}};
        t.showPreview(NodeService::SelectedNode(map), packages(), false);
    });
    PreviewState error = tileState(QStringLiteral("home_tile_error"),
                                   [](SelectedServerTileController& t) { t.showPreview(std::nullopt, {}, true); });
    // The error tile shows a different item, so the name set by tileState() has to be replaced or
    // the visibility check would look for the wrong one.
    error.expectVisible = QStringLiteral("selectedServerError");
    list << error;
    return list;
}

// Calls serverStates() at start-up. The lambdas call packages() only when they are drawn, and
// nothing here touches the views before then.
const Registrar registrar(serverStates());

} // namespace
} // namespace qn::preview
