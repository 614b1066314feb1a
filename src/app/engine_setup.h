#pragma once
#include "app/navigator.h"

#include <QUrl>
#include <memory>

class QQmlEngine;

namespace qn {
// Makes the application's QML module resolvable from its resources.
void configureEngine(QQmlEngine& engine);
inline constexpr const char* kRootViewUrl = "qrc:/QuorbixNet/app/Main.qml";
// The view that renders a page of the navigator.
QUrl pageUrl(Navigator::Route route);

// Compiles the root view and the start screen on the engine's loader thread, so the imports (and
// their plugins) are ready by the time the root view is created. Creates no object; the root view is
// still created by QQmlApplicationEngine::load. Keep the handle alive until then: the engine's type
// cache holds the compiled types while it lives.
class RootViewPreload {
public:
    virtual ~RootViewPreload() = default;
};
std::unique_ptr<RootViewPreload> preloadRootView(QQmlEngine& engine);
// The same for the pages that come after the start screen (sign-in, home); started once the root
// view is created, and kept while the engine lives.
std::unique_ptr<RootViewPreload> preloadFirstPages(QQmlEngine& engine);
}
