#include "app/routes.h"

#include <array>
#include <stdexcept>

namespace qn {

namespace {
using Route = Navigator::Route;
constexpr std::array<RouteEntry, 4> kRoutes{{
    {Route::Bootstrap, "qrc:/QuorbixNet/app/BootstrapScaffold.qml", "", false, false},
    {Route::Login, "qrc:/QuorbixNet/screens/login/LoginPage.qml", "login", false, false},
    {Route::Home, "qrc:/QuorbixNet/screens/home/HomePage.qml", "", true, true},
    // Settings screen
    {Route::Settings, "qrc:/QuorbixNet/screens/settings/SettingsPage.qml", "settings", true, true},
}};
} // namespace

std::span<const RouteEntry> routeTable() { return kRoutes; }

const RouteEntry& routeEntry(Navigator::Route route) {
    for (const RouteEntry& entry : kRoutes)
        if (entry.route == route) return entry;
    throw std::logic_error("a route without a row in the route table");
}

} // namespace qn
