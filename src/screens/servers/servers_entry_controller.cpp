/*
 * Gives QML a busy flag and an open() call over the context's shared ServerListEntry, whose
 * changed() signal it passes on.
 */
#include "screens/servers/servers_entry_controller.h"

#include "core/async/spawn.h"
#include "screens/servers/server_list_views.h"

namespace qn {

void ServersEntryController::setContext(ViewContext* context) {
    if (context == _context) return;
    _context = context;
    if (context && context->serverList())
        connect(&context->serverList()->entry(), &ServerListEntry::changed, this, &ServersEntryController::changed);
    emit contextChanged();
    // busy() depends on the context, so bindings must read it again even when the new one is null.
    emit changed();
}

bool ServersEntryController::busy() const {
    ServerListViews* views = _context ? _context->serverList() : nullptr;
    return views && (views->entry().isLoadingServerList() || views->entry().isFetchingProducts());
}

void ServersEntryController::open() { spawn(QStringLiteral("ServersEntry.open"), openTask()); }

Task<> ServersEntryController::openTask() {
    ServerListViews* views = _context ? _context->serverList() : nullptr;
    // Without a context or its views, a tap does nothing.
    if (!views) co_return;
    ServerListEntry& entry = views->entry();
    co_await entry.onServerListButtonTap();
}

} // namespace qn
