#pragma once
class QQmlEngine;

namespace qn {
// Makes the application's QML module resolvable from its resources.
void configureEngine(QQmlEngine& engine);
inline constexpr const char* kRootViewUrl = "qrc:/QuorbixNet/app/Main.qml";
}
