// The sign-in screen: in both themes, following the desktop's theme and language, and once in
// every language so each catalogue is seen rendered.
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/login/login_controller.h"
#include "theme/app_theme.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

void showSignIn(const PreviewContext&) { RootView::instance()->navigator().resetTo(Navigator::Route::Login); }

// The form after a refused sign-in: the error line under the remember-me row.
void showRefused(const PreviewContext& context, const QString& locale, const QString& message) {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    RootView::instance()->navigator().resetTo(Navigator::Route::Bootstrap);  // a fresh form
    showSignIn(context);
    // A replaced page may still wait for its deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (auto* login = context.window->findChild<LoginScreenController*>(QStringLiteral("loginController"))) login->setError(message);
}

QList<PreviewState> signInStates() {
    QList<PreviewState> list;
    // The renderer's build holds the example configuration's origins: the page says so.
    list.append(PreviewState{
        .name = QStringLiteral("login"),
        .screen = QStringLiteral("login"),
        .expectVisible = QStringLiteral("loginExampleOrigins"),
        .show = showSignIn,
    });
    list.append(PreviewState{
        .name = QStringLiteral("fallback"),
        .screen = QStringLiteral("login"),
        .expectVisible = QStringLiteral("login"),
        .show =
            [](const PreviewContext& context) {
                // Neither a theme nor a language chosen: the desktop decides both.
                AppTheme::instance()->setThemeMode(2);
                RootView::instance()->localeController()->setCurrentLocale(QString());
                showSignIn(context);
            },
    });
    list.append(PreviewState{
        .name = QStringLiteral("login_error"),
        .screen = QStringLiteral("login"),
        .expectVisible = QStringLiteral("loginError"),
        .show = [](const PreviewContext& c) { showRefused(c, QStringLiteral("en"), QStringLiteral("Invalid email or password")); },
    });
    list.append(PreviewState{
        .name = QStringLiteral("login_error_long"),
        .screen = QStringLiteral("login"),
        .sizes = {kPhone},
        .expectVisible = QStringLiteral("loginError"),
        .show =
            [](const PreviewContext& c) {
                showRefused(c, QStringLiteral("en"),
                            QStringLiteral("Too many sign-in attempts from this device. For your account's safety, "
                                           "sign-in is paused for 15 minutes; you can reset your password meanwhile."));
            },
    });
    for (const char* locale : {"ar", "fa"}) {
        const QString code = QString::fromLatin1(locale);
        list.append(PreviewState{
            .name = QStringLiteral("login_error_") + code,
            .screen = QStringLiteral("login"),
            .themes = {Theme::light},
            .sizes = {kPhone},
            .expectVisible = QStringLiteral("loginError"),
            .show = [code](const PreviewContext& c) { showRefused(c, code, QStringLiteral("البريد الإلكتروني أو كلمة المرور غير صحيحة")); },
        });
    }
    for (const char* locale : {"en", "ar", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"}) {
        const QString code = QString::fromLatin1(locale);
        list.append(PreviewState{
            .name = QStringLiteral("login_") + code,
            .screen = QStringLiteral("login"),
            .themes = {Theme::light},
            .sizes = {kPhone},
            .expectVisible = QStringLiteral("login"),
            .show =
                [code](const PreviewContext& context) {
                    RootView::instance()->localeController()->setCurrentLocale(code);
                    showSignIn(context);
                },
        });
    }
    return list;
}

const Registrar registrar(signInStates());

} // namespace
} // namespace qn::preview
