// The sign-in screen: in both themes, following the desktop's theme and language, and once in
// every language so each catalogue is seen rendered.
#include "app/my_app.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "theme/app_theme.h"

namespace qn::preview {
namespace {

void showSignIn(const PreviewContext&) { MyApp::instance()->navigator().resetTo(Navigator::Route::Login); }

QList<PreviewState> signInStates() {
    QList<PreviewState> list;
    list.append(PreviewState{
        .name = QStringLiteral("login"),
        .screen = QStringLiteral("login"),
        .expectVisible = QStringLiteral("login"),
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
                MyApp::instance()->localeController()->setCurrentLocale(QString());
                showSignIn(context);
            },
    });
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
                    MyApp::instance()->localeController()->setCurrentLocale(code);
                    showSignIn(context);
                },
        });
    }
    return list;
}

const Registrar registrar(signInStates());

} // namespace
} // namespace qn::preview
