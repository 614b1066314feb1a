#pragma once
// The tray icon on the session bus: a freedesktop status notifier item registered with the
// desktop's watcher, and its menu as com.canonical.dbusmenu. QtDBus is used directly (not Qt's
// own tray icon, which needs the widgets module and a QMenu): menu ids stay ours and stable
// across rebuilds, whether a watcher is present is known (without one no tray is shown), and the
// same protocol is what the tests speak.
#include "services/desktop/status_notifier_types.h"
#include "services/desktop/tray_menu_presenter.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <memory>

class QDBusServiceWatcher;

namespace qn {

class StatusNotifierHost : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierHost(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~StatusNotifierHost() override;

    // Puts the item on the bus and offers it to the watcher; false without a bus. Whether a
    // watcher took it is isShown(); one that appears later is offered the item then.
    bool start(const QString& toolTip, const QImage& icon);
    void stop();
    bool isShown() const { return _shown; }
    // An offer to the watcher is still unanswered.
    bool registrationPending() const { return _pendingRegistrations > 0; }
    QString serviceName() const { return _serviceName; }

    // The whole menu, its items' ids already given; the layout revision moves on.
    void setMenu(const QList<TrayMenuItem>& menu, bool rightToLeft);
    const QList<TrayMenuItem>& menu() const { return _menu; }
    uint revision() const { return _revision; }

signals:
    void activated();
    void contextMenuRequested();
    void menuItemClicked(int id);
    // The desktop read the menu's layout: what it shows now is the menu as last set.
    void layoutRead();
    // The desktop is about to show the menu (its root).
    void menuOpened();
    void shownChanged(bool shown);

private:
    class ItemObject;
    class MenuObject;
    friend class ItemObject;
    friend class MenuObject;
    void registerWithWatcher();
    void setShown(bool shown);
    sni::MenuLayoutItem layoutOf(int parentId, int depth) const;
    const TrayMenuItem* find(int id) const;

    QDBusConnection _bus;
    QString _serviceName;
    QString _toolTip;
    sni::PixmapList _icon;
    QList<TrayMenuItem> _menu;
    bool _rightToLeft = false;
    uint _revision = 1;
    bool _started = false;
    bool _shown = false;
    int _pendingRegistrations = 0;
    std::unique_ptr<ItemObject> _item;
    std::unique_ptr<MenuObject> _menuObject;
    QDBusServiceWatcher* _watcher = nullptr;
};

} // namespace qn
