/*
 * Keeps the desktop's tray icon and menu in step with the application and runs the action of a
 * clicked row. Changes reach scheduleRebuild, which starts buildAndSetMenu at once or after a
 * pause; that awaits a snapshot, has the presenter build the rows, numbers them and hands them to
 * the host. A click comes back as a number, which onMenuItemClicked turns into a key for the
 * dispatcher. setUp must come before initialize, and rebuild requests are dropped until initialize
 * succeeds. Rebuilds and clicks are coroutines, so the menu may be replaced while either of them
 * waits.
 */
#include "services/desktop/tray_service.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "core/service_root.h"
#include "services/desktop/status_notifier_host.h"
#include "services/desktop/window_manager_service.h"

#include <QPainter>
#include <QPainterPath>

namespace qn {

namespace {
// The packaged tray icon; drawn the same way when the application's resources are not linked in.
QImage trayIcon() {
    const QImage packaged(QString::fromLatin1(TrayService::kIconResource));
    if (!packaged.isNull()) return packaged;
    log::info(QStringLiteral("TrayService: Failed to set icon: the packaged icon is missing, drawing it"));
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so the area around the shield must be cleared first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is symmetric about x = 32: each x on one side has its partner at 64 - x, such as
    // 56 and 8 or 46 and 18.
    QPainterPath shield;
    shield.moveTo(32, 4);
    shield.lineTo(56, 14);
    shield.cubicTo(56, 38, 46, 52, 32, 60);
    shield.cubicTo(18, 52, 8, 38, 8, 14);
    shield.closeSubpath();
    p.fillPath(shield, QColor(0x1E, 0x88, 0xE5));
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 30), 11, 11);
    p.drawLine(QPointF(38, 37), QPointF(44, 45));
    return image;
}
} // namespace

TrayService& TrayService::instance() { return RootInstance<TrayService>::get("TrayService"); }

// The callback may safely come early: scheduleRebuild ignores it while the tray is not
// initialized.
TrayService::TrayService()
    : _stateController(nullptr, nullptr, [this](bool immediate) { scheduleRebuild(immediate); }) {}

TrayService::~TrayService() {
    // The timer's callback captures this, so it must not fire after the object is gone. The clock
    // is borrowed and has to outlive the service.
    if (_rebuildTimer && _clock) _clock->cancelTimer(_rebuildTimer);
}

void TrayService::setUp(Clock& clock, SettingsService* settings, const RemoteConfigLookup* remote, TrayActionDeps actions,
                        QDBusConnection bus) {
    _clock = &clock;
    _stateController.setCollaborators(settings, remote);
    if (!actions.clock) actions.clock = &clock;
    // Reads actions.updates, so it has to run before actions is moved into the dispatcher.
    _stateController.attachUpdateService(actions.updates);
    _dispatcher.setDeps(std::move(actions));
    _bus = std::move(bus);
}

void TrayService::initialize(WindowManagerService& window) {
    // Set only on success, so a call after a failed start tries again.
    if (_initialized) return;
    _window = &window;
    try {
        // The signals are connected before start, so that nothing the host emits while starting is
        // lost.
        _host = std::make_unique<StatusNotifierHost>(_bus ? *_bus : QDBusConnection::sessionBus());
        connect(_host.get(), &StatusNotifierHost::activated, this, [this] { showWindow(); });
        connect(_host.get(), &StatusNotifierHost::menuItemClicked, this,
                [this](int id) { _scope.spawn(QStringLiteral("TrayService.click"), onMenuItemClicked(id)); });
        connect(_host.get(), &StatusNotifierHost::menuOpened, this, [this] { noteMenuOpened(); });
        connect(_host.get(), &StatusNotifierHost::layoutRead, this, [this] { _readConnection = _shownConnection; });
        connect(_host.get(), &StatusNotifierHost::shownChanged, this, [this](bool shown) {
            log::info(shown ? QStringLiteral("TrayService: the desktop shows the tray icon")
                            : QStringLiteral("TrayService: no system tray is shown"));
            emit shownChanged(shown);
        });
        if (!_host->start(QString::fromLatin1(kToolTip), trayIcon())) {
            log::info("TrayService: Failed to initialize system tray: no session bus");
            // Without a host, menu() gives the empty list and isShown() is false.
            _host.reset();
            return;
        }
        // Must come before the first rebuild request, which would otherwise be ignored.
        _initialized = true;
        scheduleRebuild(true);
        log::info("TrayService: System tray initialized successfully");
    } catch (...) {
        log::info("TrayService: Failed to initialize system tray: " + describeException(std::current_exception()));
        _host.reset();
    }
}

bool TrayService::isShown() const { return _initialized && _host && _host->isShown(); }

const QList<TrayMenuItem>& TrayService::menu() const {
    // Static because the function returns a reference, which needs a list that outlives the call.
    static const QList<TrayMenuItem> none;
    return _host ? _host->menu() : none;
}

void TrayService::setLanguage(const QString& localeName) {
    _catalogue = lookupAppLocalizations(QStringView(localeName));
    // Compares the whole locale name. The direction takes effect when the next rebuild passes it
    // to the host; a language set before initialize is kept for the first menu.
    _rightToLeft = localeName == QLatin1String("ar") || localeName == QLatin1String("fa");
    scheduleRebuild(true);
}

void TrayService::bindAppStateService(AppStateService* appState) { _stateController.bindAppStateService(appState); }
void TrayService::unbindAppStateService(AppStateService* appState) { _stateController.unbindAppStateService(appState); }

void TrayService::scheduleRebuild(bool immediate) {
    if (!_initialized || !_clock) return;
    // Each request makes older builds stale, including one still waiting for its snapshot: build 5
    // finds the counter at 6 and gives up. Without this a slow old build could overwrite a newer
    // menu.
    const quint64 generation = ++_rebuildGeneration;
    // Restarting the timer merges a burst: requests at 0 and 200 ms give one build at 500 ms. An
    // immediate request also replaces a waiting one.
    if (_rebuildTimer) _clock->cancelTimer(_rebuildTimer);
    _rebuildTimer = 0;
    if (immediate) {
        _scope.spawn(QStringLiteral("TrayService.rebuild"), buildAndSetMenu(generation));
        return;
    }
    _rebuildTimer = _clock->startTimer(kDebounceMs, [this, generation] {
        // The timer has fired, so its id is forgotten before a later request could try to cancel
        // it.
        _rebuildTimer = 0;
        _scope.spawn(QStringLiteral("TrayService.rebuild"), buildAndSetMenu(generation));
    });
}

Task<> TrayService::buildAndSetMenu(quint64 generation) {
    if (!_initialized) co_return;
    try {
        const TrayStrings strings = TrayStrings::from(_catalogue.get());
        const TraySnapshot snapshot = co_await _stateController.snapshot(strings);
        // A newer request owns the menu.
        if (!_initialized || generation != _rebuildGeneration) co_return;
        TrayMenuBuild build = TrayMenuPresenter::build(snapshot, strings);
        // Numbering resolves node refs through build.nodeSource, so it has to happen before that
        // is moved away on the next step.
        applyStableMenuIds(build.menu, build.nodeSource);
        _nodeSource = std::move(build.nodeSource);
        _shownConnection = build.connectionRequest;
        ++_buildCount;
        // Runs before setMenu, so the log and breadcrumb are written before the replacement they
        // tell of.
        reportMenuReplacedWhilePossiblyOpen();
        _host->setMenu(build.menu, _rightToLeft);
    } catch (...) {
        log::info("TrayService: Failed to rebuild tray menu: " + describeException(std::current_exception()));
    }
}

// Gives a fixed row the same id in each rebuild until destroy. Ids run from 50000 to 65535 and
// share one counter with the nodes; once they are used up, a new key gets 0.
int TrayService::keyedId(const QString& key) {
    const auto it = _stableMenuIds.find(key);
    if (it != _stableMenuIds.end()) return it->second;
    if (_nextKeyedMenuId > kLastKeyedId) return 0;
    _stableMenuIds.emplace(key, _nextKeyedMenuId);
    return _nextKeyedMenuId++;
}

int TrayService::nodeId(const QString& key, QSet<int>& taken) {
#ifdef QN_TEST_BUILD
    const size_t hash = _nodeKeyHashForTests ? _nodeKeyHashForTests(key) : qHash(key);
#else
    const size_t hash = qHash(key);
#endif
    const auto it = _stableNodeIds.constFind(hash);
    int id = it != _stableNodeIds.cend() ? it.value() : 0;
    // The stored id is already used in this menu when two keys share a hash or the same node is
    // listed twice. If the first row holds 50010, the second gets the next free number, which is
    // not stored, so the hash keeps pointing to 50010.
    if (id == 0 || taken.contains(id)) {
        if (_nextKeyedMenuId > kLastKeyedId) return 0;
        id = _nextKeyedMenuId++;
        if (it == _stableNodeIds.cend()) _stableNodeIds.insert(hash, id);
    }
    taken.insert(id);
    return id;
}

// Numbers the tree depth first, with counters shared by all levels so that ids do not repeat
// between submenus. Rows without a key take 1 to 1023 by position: with nodes present, the first
// separator gets 1, the mode submenu 2 and the node submenu 3. These stay far below the keyed
// range.
void TrayService::applyIds(QList<TrayMenuItem>& items, const TrayNodeSource& source, int& unkeyed, QSet<int>& nodeIds) {
    for (TrayMenuItem& item : items) {
        if (item.node) {
            const QString key = trayItemKey(item, source);
            // A node that can no longer be resolved keeps id 0.
            if (!key.isEmpty()) item.id = nodeId(key, nodeIds);
        } else if (!item.key.isEmpty()) {
            item.id = keyedId(item.key);
        } else if (unkeyed < kUnkeyedLimit) {
            item.id = unkeyed++;
        }
        applyIds(item.children, source, unkeyed, nodeIds);
    }
}

void TrayService::applyStableMenuIds(QList<TrayMenuItem>& menu, const TrayNodeSource& source) {
    int unkeyed = 1;
    QSet<int> nodeIds;
    applyIds(menu, source, unkeyed, nodeIds);
}

namespace {
// The pointer leads into the given list and is valid only until that list is replaced.
const TrayMenuItem* findItem(const QList<TrayMenuItem>& items, int id) {
    for (const TrayMenuItem& i : items) {
        if (i.id == id) return &i;
        if (const TrayMenuItem* found = findItem(i.children, id)) return found;
    }
    return nullptr;
}
} // namespace

void TrayService::noteMenuOpened() {
    if (_clock) _popupAtMs = _clock->monotonicMs();
}

void TrayService::reportMenuReplacedWhilePossiblyOpen() {
    if (!_popupAtMs || !_clock) return;
    const qint64 ms = _clock->monotonicMs() - *_popupAtMs;
    // Exactly 15000 ms still counts as possibly open. Within the window the mark stays set, so
    // several replacements after one popup are each reported.
    if (ms > kOpenMenuWindowMs) {
        _popupAtMs.reset();
        return;
    }
    log::info(QStringLiteral("TrayService: replacing the native menu %1ms after a popup with no click yet — the open-menu race window").arg(ms));
    // A failure here must not escape, or the caller would skip setMenu and leave the old menu in
    // place.
    try {
        if (_telemetry)
            _telemetry->addBreadcrumb(QStringLiteral("tray"), QStringLiteral("tray_menu_replacement_attempted_while_open ms=%1").arg(ms),
                                      Json{{"since_popup_ms", ms}, {"platform", "linux"}}, TelemetryLevel::info);
    } catch (...) {
        log::info("TrayService: open-menu breadcrumb failed: " + describeException(std::current_exception()));
    }
}

Task<> TrayService::onMenuItemClicked(int id) {
    _popupAtMs.reset();
    const TrayMenuItem* item = findItem(menu(), id);
    if (!item) co_return;  // an id of an older menu, or none at all
    // The key is copied now because a rebuild during the dispatch may replace the menu and leave
    // item dangling; item is not used after the await.
    const QString key = trayItemKey(*item, _nodeSource);
    log::info("TrayService: Menu item clicked: " + trayKeyForLog(key));
    // The node of the menu that was clicked, found without a pass over every item.
    if (item->node) _clickedNode = ClickedNode{key, _nodeSource.payloadAt(*item->node)};
    co_await _dispatcher.dispatch(key, actionContext());
    _clickedNode.reset();
}

// Needs no menu row, so it works without a tray host too.
void TrayService::requestQuit() { _scope.spawn(QStringLiteral("TrayService.quit"), _dispatcher.dispatch(QStringLiteral("force_exit"), actionContext())); }

TrayActionContext TrayService::actionContext() {
    TrayActionContext c;
    c.stateController = &_stateController;
    c.nodePayload = [this](const QString& nodeId) { return nodePayload(nodeId); };
    c.showWindow = [this] { showWindow(); };
    c.scheduleRebuild = [this](bool immediate) { scheduleRebuild(immediate); };
    c.destroyTray = [this] { return destroy(); };
    // If the desktop read a menu offering connect and a rebuild it has not read offers disconnect,
    // the click still means connect. Before any read, the last built menu decides.
    c.shownConnection = _readConnection ? _readConnection : _shownConnection;
    return c;
}

std::optional<TrayNodePayload> TrayService::nodePayload(const QString& nodeId) const {
    const QString key = QStringLiteral("node_") + nodeId;
    // Answers from the clicked menu even if a rebuild has since replaced it, and saves building
    // keys for the other rows.
    if (_clickedNode && _clickedNode->key == key) return _clickedNode->payload;
    for (const TrayMenuItem& item : menu())
        for (const TrayMenuItem& child : item.children)
            if (child.node && trayItemKey(child, _nodeSource) == key) return _nodeSource.payloadAt(*child.node);
    return std::nullopt;
}

void TrayService::showWindow() {
    if (_window) _window->showWindow();
}

Task<> TrayService::destroy() {
    if (!_initialized) co_return;
    if (_rebuildTimer && _clock) _clock->cancelTimer(_rebuildTimer);
    _rebuildTimer = 0;
    // Also stops a build that is waiting for its snapshot: it checks this flag again when it
    // resumes.
    _initialized = false;
    if (_host) _host->stop();
    _stableMenuIds.clear();
    _stableNodeIds.clear();
    // Goes together with clearing both maps: restarting the counter alone would give new keys ids
    // that older keys still hold.
    _nextKeyedMenuId = kFirstKeyedId;
    co_return;
}

} // namespace qn
