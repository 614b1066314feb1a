// The neutral start screen shown while the account state is computed, and the keyring's line over
// it while the application waits for the person to unlock the keyring (English and Arabic).
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "storage/keyring_notice.h"

namespace qn::preview {
namespace {

PreviewState keyringUnlock(const QString& name, const QString& locale) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("bootstrap"),
        .expectVisible = QStringLiteral("keyringWaitLine"),
        .show =
            [locale](const PreviewContext&) {
                RootView::instance()->localeController()->setCurrentLocale(locale);
                RootView::instance()->navigator().resetTo(Navigator::Route::Bootstrap);
                KeyringNotice::instance().beginWait(KeyringWait::unlock);
            },
        .hide =
            [] {
                KeyringNotice::instance().endWait(KeyringWait::unlock);
                RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
            },
    };
}

const Registrar registrar({
    PreviewState{
        .name = QStringLiteral("bootstrap"),
        .screen = QStringLiteral("bootstrap"),
        .expectVisible = QStringLiteral("bootstrapScaffold"),
        .show = [](const PreviewContext&) { RootView::instance()->navigator().resetTo(Navigator::Route::Bootstrap); },
    },
    keyringUnlock(QStringLiteral("bootstrap-keyring-unlock"), QStringLiteral("en")),
    keyringUnlock(QStringLiteral("bootstrap-keyring-unlock-ar"), QStringLiteral("ar")),
});

} // namespace
} // namespace qn::preview
