// The neutral start screen shown while the account state is computed.
#include "app/root_view.h"
#include "preview_registry.h"

namespace qn::preview {
namespace {

const Registrar registrar({PreviewState{
    .name = QStringLiteral("bootstrap"),
    .screen = QStringLiteral("bootstrap"),
    .expectVisible = QStringLiteral("bootstrapScaffold"),
    .show = [](const PreviewContext&) { RootView::instance()->navigator().resetTo(Navigator::Route::Bootstrap); },
}});

} // namespace
} // namespace qn::preview
