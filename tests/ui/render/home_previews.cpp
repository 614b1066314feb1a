// The signed-in home screen.
#include "app/my_app.h"
#include "preview_registry.h"

namespace qn::preview {
namespace {

const Registrar registrar({PreviewState{
    .name = QStringLiteral("home"),
    .screen = QStringLiteral("home"),
    .expectVisible = QStringLiteral("homePage"),
    .show = [](const PreviewContext&) { MyApp::instance()->navigator().resetTo(Navigator::Route::Home); },
}});

} // namespace
} // namespace qn::preview
