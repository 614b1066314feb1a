// The sign-in page's remote-control form on a TV screen, with the consent section and the terms
// dialog: both themes and Arabic.
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/login/login_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Registers the TV sign-in states, gathered by tvStates and handed over when the static registrar
// is constructed. A state's show callback runs tvForm, which sets the locale, re-enters the
// sign-in page and switches its controller to the TV layout. The controller is kept in g_shown so
// that rest, the shared hide callback, can undo the layout before it goes back to English and a
// fresh sign-in page.
inline constexpr QSize kTv{1920, 1080};

// The form the last state switched to its TV layout.
QPointer<LoginScreenController> g_shown;

LoginScreenController* tvForm(const PreviewContext& c, const QString& locale) {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    Navigator& navigator = RootView::instance()->navigator();
    navigator.resetTo(Navigator::Route::Bootstrap);
    navigator.resetTo(Navigator::Route::Login);
    // Runs deletions queued with deleteLater right now, so that findChild below cannot return a
    // form that is only waiting to be destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* login = c.window->findChild<LoginScreenController*>(QStringLiteral("loginController"));
    g_shown = login;
    if (login) {
        login->setTvOverride(true);
        login->setEmail(QStringLiteral("ann@example.test"));
    }
    return login;
}

// The QPointer turns null by itself if the page was destroyed in the meantime, so the locale and
// the route are reset even when no form is left.
void rest() {
    if (g_shown) {
        g_shown->closeTvTerms();
        g_shown->setTvOverride(std::nullopt);
    }
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
    RootView::instance()->navigator().resetTo(Navigator::Route::Bootstrap);
    RootView::instance()->navigator().resetTo(Navigator::Route::Login);
}

PreviewState state(const QString& name, const QString& expect, std::function<void(const PreviewContext&)> show,
                   QList<Theme> themes = {Theme::light, Theme::dark}) {
    return PreviewState{.name = name, .screen = QStringLiteral("login_tv"), .themes = themes, .sizes = {kTv},
                        .expectVisible = expect, .show = std::move(show), .hide = rest};
}

QList<PreviewState> tvStates() {
    QList<PreviewState> list;
    for (const char* locale : {"en", "ar"}) {
        // The callbacks run long after this loop, so they capture a QString by value. "en" yields
        // login_tv and login_tv_terms in both themes; "ar" yields login_tv_ar and
        // login_tv_terms_ar in light only.
        const QString code = QString::fromLatin1(locale);
        const QString suffix = code == "en" ? QString() : QStringLiteral("_") + code;
        const QList<Theme> themes = code == "en" ? QList<Theme>{Theme::light, Theme::dark} : QList<Theme>{Theme::light};
        list.append(state(QStringLiteral("login_tv") + suffix, QStringLiteral("tvLoginTab"),
                          [code](const PreviewContext& c) { tvForm(c, code); }, themes));
        list.append(state(QStringLiteral("login_tv_terms") + suffix, QStringLiteral("tvTermsClose"),
                          [code](const PreviewContext& c) {
                              if (auto* login = tvForm(c, code)) login->showTvTerms(LoginScreenController::TvTerms::Eula);
                          },
                          themes));
    }
    return list;
}

const Registrar registrar(tvStates());

} // namespace
} // namespace qn::preview
