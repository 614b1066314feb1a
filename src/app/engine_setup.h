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
// The same for the sign-in page, which follows the start screen unless an account is signed in;
// started once the root view is created, and kept while the engine lives.
std::unique_ptr<RootViewPreload> preloadFirstPages(QQmlEngine& engine);
// Starts compiling a page on the loader thread; the engine keeps the compiled type. Home is asked
// for only when an account looks signed in: it is made of the controls, and compiling it would
// cost every signed-out session their memory.
void preloadPage(QQmlEngine& engine, Navigator::Route route);
}
