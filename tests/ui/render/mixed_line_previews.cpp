// A message line that mixes a Latin node name, numbers and units, in both right-to-left languages:
// it must read from the right with each number beside its unit.
#include "app/l10n_qml.h"
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "services/ui/snackbar_service.h"
#include "preview_registry.h"

namespace qn::preview {
namespace {

QList<PreviewState> mixedLineStates() {
    QList<PreviewState> list;
    for (const char* locale : {"ar", "fa"}) {
        const QString code = QString::fromLatin1(locale);
        list.append(PreviewState{
            .name = QStringLiteral("mixed_line_") + code,
            .screen = QStringLiteral("mixed_line"),
            .themes = {Theme::light},
            .expectVisible = QStringLiteral("snackbar"),
            .show =
                [code](const PreviewContext&) {
                    RootView::instance()->localeController()->setCurrentLocale(code);
                    RootView::instance()->navigator().resetTo(Navigator::Route::Login);
                    const auto& texts = appLocalizationsQml()->catalogue();
                    SnackbarService::instance().showInfo(texts.dupSubServiceLine(QVariant("Tokyo-01"), 37, 48) +
                                                             u'\n' + texts.attachmentTooLargeError("Tokyo-01.png", 25),
                                                         0);
                },
            .hide = [] { SnackbarService::instance().hide(); },
        });
    }
    return list;
}

const Registrar registrar(mixedLineStates());

} // namespace
} // namespace qn::preview
