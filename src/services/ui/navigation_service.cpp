/*
 * Keeps the highlighted navigation entry in memory and in the key-value store, and maps content
 * pages and window widths to entries and device classes. Selecting and initialising both wait for
 * the storage guard first and change nothing when it reports not ready. The index and the item are
 * two views of one selection and are set together, with no suspension between them. Stored
 * positions carry a format version, so initialize() can shift older ones before they are used.
 */
#include "services/ui/navigation_service.h"

#include "core/async/spawn.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"

#include <cmath>

namespace qn {

namespace {
// Upper bound for stored positions, currently 5. It relies on notifications staying the last
// enumerator.
constexpr int kLastIndex = int(NavigationItem::notifications);
const QString kComponent = QStringLiteral("NavigationService");
} // namespace

NavigationService::NavigationService(SafeStorageService& storage, StorageInitService* storageInit, QObject* parent)
    : QObject(parent),
      _storage(storage),
      _storageGuard(kComponent, false, [storageInit]() -> std::optional<SharedFuture<void>> {
          if (!storageInit) return std::nullopt;
          return storageInit->ready();
      }) {}

NavigationService::~NavigationService() = default;

Task<bool> NavigationService::_ensureStorageReady(QString operation) {
    const bool ready = co_await _storageGuard.ready(std::move(operation));
    co_return ready;
}

// Lets a view select an entry without awaiting the task.
void NavigationService::select(NavigationItem item) { spawn(QStringLiteral("NavigationService.selectItem"), selectItem(item)); }

Task<> NavigationService::selectItem(NavigationItem item) {
    const bool ready = co_await _ensureStorageReady(QStringLiteral("selectItem"));
    if (!ready) co_return;
    const int index = int(item);
    // Selecting the current entry again neither writes nor signals.
    if (index == _selectedIndex) co_return;
    // Set before the write, so a second call meanwhile compares against the new selection.
    _selectedIndex = index;
    _selectedItem = item;
    const bool written = co_await _storage.writeBlocking(QString::fromLatin1(kIndexKey), Json(index), kComponent);
    (void)written;  // a failed write keeps the selection in memory
    // Emitted only after the write attempt, although the getters return the new selection from
    // before it.
    emit changed();
}

Task<> NavigationService::initialize() {
    const bool ready = co_await _ensureStorageReady(QStringLiteral("initialize"));
    if (!ready) co_return;
    const std::optional<Json> stored = _storage.read(QString::fromLatin1(kIndexKey), kComponent);
    // A missing or non-integer value falls back to 0, the home entry, as does a position outside 0
    // to 5 in the next step.
    int index = stored && stored->is_number_integer() ? int(stored->get<qint64>()) : 0;
    if (index < 0 || index > kLastIndex) index = 0;
    const std::optional<qint64> version = _storage.readInt(QString::fromLatin1(kVersionKey), kComponent);
    const int before = _selectedIndex;
    // A missing version counts as 1, so the stored position is shifted: 2 stays 2, 3 becomes 4, 4
    // becomes 5, and 5 stays 5 because of the cap.
    if (version.value_or(1) < kFormatVersion) {
        // The first format had no announcements entry before tickets.
        if (index >= 3) index = std::min(index + 1, kLastIndex);
        const bool written = co_await _storage.writeBlocking(QString::fromLatin1(kIndexKey), Json(index), kComponent);
        (void)written;
    }
    _selectedIndex = index;
    _selectedItem = NavigationItem(index);
    // Once version 2 is stored, later starts skip the shift.
    const bool versionWritten = co_await _storage.writeBlocking(QString::fromLatin1(kVersionKey), Json(kFormatVersion), kComponent);
    (void)versionWritten;
    // Views are told only when the restored selection differs from the one already in memory.
    if (before != _selectedIndex) emit changed();
}

// Several pages share the settings entry, and no page highlights servers. Announcements leave the
// switch and end at notifications.
NavigationItem NavigationService::itemFor(DesktopContentPage page) {
    switch (page) {
    case DesktopContentPage::home: return NavigationItem::home;
    case DesktopContentPage::settings:
    case DesktopContentPage::about:
    case DesktopContentPage::subscriptions: return NavigationItem::settings;
    case DesktopContentPage::invoices: return NavigationItem::invoices;
    case DesktopContentPage::supportTickets: return NavigationItem::supportTickets;
    case DesktopContentPage::announcements: break;
    }
    return NavigationItem::notifications;
}

DeviceType NavigationService::deviceType(qreal width) {
    // NaN needs its own test: each comparison with it is false, so it would otherwise come out as
    // a tablet. A width of 1199 is a tablet, as is 768.
    if (std::isnan(width) || width >= 1200) return DeviceType::desktop;
    if (width < 768) return DeviceType::mobile;
    return DeviceType::tablet;
}

} // namespace qn
