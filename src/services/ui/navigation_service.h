#pragma once
// Which navigation entry is highlighted, kept across restarts in the key-value store, and the
// window's device class by width. The side rail reads it; pages select their entry when shown.
#include "core/async/task.h"
#include "storage/storage_ready_guard.h"

#include <QObject>
#include <QString>
#include <memory>

namespace qn {

class SafeStorageService;
class StorageInitService;

struct NavigationItems {
    Q_GADGET

public:
    // Stored by position: keep the order.
    enum class Item { home, servers, settings, invoices, supportTickets, notifications };
    Q_ENUM(Item)
    // The content views of tablets and desktops, in stacking order.
    enum class ContentPage { home, settings, about, subscriptions, invoices, supportTickets, announcements };
    Q_ENUM(ContentPage)
    enum class DeviceType { mobile, tablet, desktop };
    Q_ENUM(DeviceType)
};
using NavigationItem = NavigationItems::Item;
using DesktopContentPage = NavigationItems::ContentPage;
using DeviceType = NavigationItems::DeviceType;

class NavigationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(qn::NavigationItems::Item selectedItem READ selectedItem NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)

public:
    static constexpr const char* kIndexKey = "navigation_selected_index";
    static constexpr const char* kVersionKey = "navigation_selected_index_version";
    static constexpr int kFormatVersion = 2;

    // Without a storage ready signal every operation leaves the selection as it is in memory.
    NavigationService(SafeStorageService& storage, StorageInitService* storageInit, QObject* parent = nullptr);
    ~NavigationService() override;

    NavigationItem selectedItem() const { return _selectedItem; }
    int selectedIndex() const { return _selectedIndex; }

    // Reads the stored selection (moving indexes of the first format past the removed entry).
    Task<> initialize();
    Task<> selectItem(NavigationItem item);
    Task<> resetToHome() { return selectItem(NavigationItem::home); }
    Q_INVOKABLE void select(qn::NavigationItems::Item item);

    // The entry a content page highlights.
    static NavigationItem itemFor(DesktopContentPage page);
    // Below 768 a phone, from 1200 a desktop; a width that cannot be compared is a desktop.
    Q_INVOKABLE static qn::NavigationItems::DeviceType deviceType(qreal width);

signals:
    void changed();

private:
    Task<bool> _ensureStorageReady(QString operation);

    SafeStorageService& _storage;
    StorageReadyGuard _storageGuard;
    int _selectedIndex = 0;
    NavigationItem _selectedItem = NavigationItem::home;
};

} // namespace qn
