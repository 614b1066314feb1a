#pragma once
// The one route table: which page each route shows, the catalogue key of its title, whether it
// needs a signed-in account, and whether the tray menu may open it. Adding a screen adds a row.
#include "app/navigator.h"

#include <QString>
#include <QUrl>
#include <span>

namespace qn {

struct RouteEntry {
    Navigator::Route route;
    const char* page;      // qrc path of the page
    const char* titleKey;  // empty: the window keeps the product's name
    bool needsAccount;
    bool trayReachable;
};

std::span<const RouteEntry> routeTable();
const RouteEntry& routeEntry(Navigator::Route route);

} // namespace qn
