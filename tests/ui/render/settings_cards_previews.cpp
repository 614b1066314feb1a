// The settings cards (local proxy with Telegram in proxy mode, auto-reconnect in TUN mode, the
// proxy chain with a stored exit and an error, the notification cards) scrolled into view, and the
// about and licences pages; Arabic, mirrored.
#include "app/root_view.h"
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/settings/settings_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QQuickItem>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Scrolls the tab page so the named card starts at its top.
void scrollTo(const PreviewContext& context, const QString& objectName) {
    // Delivers queued events first, so that the changes they bring are in place before the card is
    // looked up and measured.
    QCoreApplication::sendPostedEvents();
    auto* item = context.window->findChild<QQuickItem*>(objectName);
    if (!item) return;
    // Climbs to the nearest flickable ancestor and scrolls that one only; any further out stay
    // where they are. The class is matched by name, which needs no private Qt Quick header.
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        QQuickItem* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) return;
        // Measured against the content and not the window, so the result does not depend on how
        // far the page is already scrolled. That lets the second, delayed call correct the first.
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal maxY = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
        // Leaves 8 pixels above the card without scrolling past the end. With content of 1600 in a
        // view of 800 the limit is 800: a card at 300 gives 292, one at 1000 gives 800.
        p->setProperty("contentY", std::min(std::max<qreal>(0, y - 8), maxY));
        return;
    }
}

// Sets the language either way, then opens the page, edits its settings, picks the tab and
// scrolls. The card can only be measured once its tab is current.
void showCards(const PreviewContext& context, int tab, const std::function<void(SavedSettings&)>& edit, const QString& card,
               bool arabic) {
    RootView::instance()->localeController()->setCurrentLocale(arabic ? QStringLiteral("ar") : QStringLiteral("en"));
    ViewContext& views = ViewContext::instance();
    views.navigator()->resetTo(Navigator::Route::Settings);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* screen = context.window->findChild<SettingsController*>(QStringLiteral("settingsController"));
    if (!screen) return;
    // Changes the screen's own settings in place. touched() follows once all the edits are made;
    // an empty edit leaves the settings as they are.
    if (edit) edit(screen->settings());
    screen->setCurrentTab(tab);
    screen->touched();
    scrollTo(context, card);
    // The sections above open over their own 260 ms and push the card down: scrolled again once
    // they are open, within the time the picture waits for them.
    QTimer::singleShot(400, context.window, [window = QPointer<QQuickWindow>(context.window), card] {
        if (window) scrollTo(PreviewContext{window, Theme::light}, card);
    });
}

// This and tunMode() both set the TUN and sharing flags outright, so neither relies on what the
// other left behind.
void proxyMode(SavedSettings& s) {
    s.linuxUseTunMode = false;
    s.enableNetworkSharing = true;
    s.networkSharingPort = 10081;
}

void tunMode(SavedSettings& s) {
    s.linuxUseTunMode = true;
    s.linuxIsAdmin = true;
    s.enableNetworkSharing = false;
    s.enableAutoReconnect = true;
}

// Fills the id as well as the separate protocol, server and port, so the card has a complete exit
// to show. The long host name tries the layout at phone width.
void chainStored(SavedSettings& s) {
    s.enableProxyChain = true;
    s.customProxyConfigId = QStringLiteral("preview0001");
    s.proxyChainMode = ProxyChainMode::single;
    s.proxyChainProtocol = QStringLiteral("trojan");
    s.proxyChainServer = QStringLiteral("a-rather-long-exit-host-name.example.com");
    s.proxyChainPort = 443;
    s.proxyChainRemark = QStringLiteral("Home exit");
}

// 450 seconds is seven and a half minutes, an interval that is not a whole number of minutes.
void notificationsOn(SavedSettings& s) {
    s.showNotificationsOnRefresh = true;
    s.notificationFrequency = QStringLiteral("weekly");
    s.osNotificationsEnabled = true;
    s.pollIntervalSeconds = 450;
}

// Puts the language back itself and returns to Login. There is no account to sign out, as these
// states never set one; the edited settings are not restored here.
void rest() {
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
    ViewContext::instance().navigator()->resetTo(Navigator::Route::Login);
}

// The card's name serves twice, as the item to scroll to and as the one that must be visible.
// scrollTo() passes silently over a name it cannot find; the visibility check is what catches it.
PreviewState cardState(const QString& name, int tab, std::function<void(SavedSettings&)> edit, QString card, bool arabic = false) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("settings_cards"),
        .expectVisible = card,
        .show = [tab, edit, card, arabic](const PreviewContext& c) { showCards(c, tab, edit, card, arabic); },
        .hide = rest,
    };
}

// Files the licences under the same screen as the about page, so `--only about` draws both, in
// English and Arabic.
PreviewState pageState(const QString& name, Navigator::Route route, QString expect, bool arabic = false) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("about"),
        .expectVisible = std::move(expect),
        .show =
            [route, arabic](const PreviewContext&) {
                RootView::instance()->localeController()->setCurrentLocale(arabic ? QStringLiteral("ar") : QStringLiteral("en"));
                ViewContext& views = ViewContext::instance();
                // Goes by way of Home, so that the wanted route is always entered from another
                // page.
                views.navigator()->resetTo(Navigator::Route::Home);
                views.navigator()->resetTo(route);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            },
        .hide = rest,
    };
}

// The number is the tab that holds the named card: showCards() opens that tab, and the card must
// then be visible. The page states need no settings, so they go through pageState().
QList<PreviewState> cardStates() {
    return {
        cardState(QStringLiteral("cards_proxy_mode"), 0, proxyMode, QStringLiteral("telegramProxyCard")),
        cardState(QStringLiteral("cards_local_proxy"), 0, proxyMode, QStringLiteral("networkSharingCard")),
        cardState(QStringLiteral("cards_tun_mode"), 0, tunMode, QStringLiteral("autoReconnectCard")),
        cardState(QStringLiteral("cards_proxy_chain"), 0, chainStored, QStringLiteral("proxyChainCard")),
        cardState(QStringLiteral("cards_notifications"), 2, notificationsOn, QStringLiteral("notificationCard")),
        cardState(QStringLiteral("cards_local_proxy_ar"), 0, proxyMode, QStringLiteral("networkSharingCard"), true),
        cardState(QStringLiteral("cards_proxy_chain_ar"), 0, chainStored, QStringLiteral("proxyChainCard"), true),
        cardState(QStringLiteral("cards_notifications_ar"), 2, notificationsOn, QStringLiteral("notificationCard"), true),
        pageState(QStringLiteral("about"), Navigator::Route::About, QStringLiteral("aboutVersion")),
        pageState(QStringLiteral("about_ar"), Navigator::Route::About, QStringLiteral("aboutVersion"), true),
        pageState(QStringLiteral("licences"), Navigator::Route::Licences, QStringLiteral("licencesPage")),
        pageState(QStringLiteral("licences_ar"), Navigator::Route::Licences, QStringLiteral("licencesPage"), true),
    };
}

// Built at start-up, when there is no window or root view yet; the language, settings and routes
// are touched only once show runs.
const Registrar registrar(cardStates());

} // namespace
} // namespace qn::preview
