// The signed-in home screen in the states its models take: at rest, connecting (with the retry
// mask), connected, a failed connect with its error line, long texts, and Arabic.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/home/home_controller.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// The shown page's controller; a replaced page may still wait for its deferred deletion.
HomeController* homeController(const PreviewContext& context) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return context.window->findChild<HomeController*>(QStringLiteral("homeController"));
}

// The home page over a signed-in account with a chosen node, the connection in `state`.
HomeController* showHome(const PreviewContext& context, VpnConnectionState state, const QString& node) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.connection()->setNode(true, node);
    views.connection()->setVpnState(state);
    views.navigator()->resetTo(Navigator::Route::Home);
    return homeController(context);
}

// Back to the models' resting state for the next render.
void rest() {
    ViewContext& views = ViewContext::instance();
    views.connection()->setVpnState(VpnConnectionState::disconnected);
    views.connection()->setNode(false, QString());
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

PreviewState homeState(const QString& name, std::function<void(const PreviewContext&)> show, QString expect = QStringLiteral("homePage")) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("home"),
        .expectVisible = std::move(expect),
        .show = std::move(show),
        .hide = rest,
    };
}

const QString kLongError = QStringLiteral(
    "Could not connect to the selected server after three attempts. Check your network connection, try another "
    "server from the list, or switch between TUN and proxy mode in the settings, then try again.");

QList<PreviewState> homeStates() {
    QList<PreviewState> list;
    list.append(homeState(QStringLiteral("home"), [](const PreviewContext& c) {
        showHome(c, VpnConnectionState::disconnected, QStringLiteral("Tokyo 1"));
    }));
    list.append(homeState(QStringLiteral("home_connecting"), [](const PreviewContext& c) {
        if (HomeController* home = showHome(c, VpnConnectionState::connecting, QStringLiteral("Tokyo 1"))) home->setConnectingState(true);
    }));
    list.append(homeState(QStringLiteral("home_connected"), [](const PreviewContext& c) {
        showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"));
    }));
    list.append(homeState(
        QStringLiteral("home_error"),
        [](const PreviewContext& c) {
            if (HomeController* home = showHome(c, VpnConnectionState::genericError, QStringLiteral("Tokyo 1")))
                home->showError(QStringLiteral("Connection failed: the server did not answer."));
        },
        QStringLiteral("homeError")));
    list.append(homeState(
        QStringLiteral("home_long"),
        [](const PreviewContext& c) {
            if (HomeController* home = showHome(c, VpnConnectionState::disconnected,
                                                QStringLiteral("Automatic — fastest of 48 servers in 12 countries")))
                home->showError(kLongError);
        },
        QStringLiteral("homeError")));
    PreviewState arabic = homeState(
        QStringLiteral("home_ar"),
        [](const PreviewContext& c) {
            RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
            if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1")))
                home->showError(QStringLiteral("تعذر الاتصال بالخادم المحدد. حاول مرة أخرى."));
        },
        QStringLiteral("homeError"));
    arabic.themes = {Theme::light, Theme::dark};
    list.append(arabic);
    return list;
}

const Registrar registrar(homeStates());

} // namespace
} // namespace qn::preview
