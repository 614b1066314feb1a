// The server list in the application's frame: beside the side rail on wide windows (servers
// highlighted, no back control, the rail's actions lead back to the home screen first), alone
// with its back control on phones.
#include "app/account_model.h"
#include "app/l10n_qml.h"
#include "app_localizations_qml.h"
#include "app/view_context.h"
#include "core/async/spawn.h"
#include "services/ui/dialog_service.h"
#include "services/ui/navigation_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/signed_in_root_view_fixture.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>

using namespace qn;
using namespace qn::test;

namespace {

// Every dialog is dismissed, and remembered.
class DismissingDialogs final : public DialogService {
public:
    QStringList titles;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        titles << request.title;
        co_return std::nullopt;
    }
};

// The rail's selection is kept in the key-value store, which the signed-in stage opens.
class ServerListFrameTest : public SignedInRootViewFixture {
protected:
    std::optional<SharedFuture<std::optional<QVariant>>> closed;

    // Signed in, on the home screen, the server list pushed over it as its entry does.
    QQuickItem* openList(QSize size) {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!showRootView(size, Navigator::Route::Home)) return nullptr;
        closed = share(root.views.navigator()->push(Navigator::Route::ServerList));
        drainEvents();
        return item(QStringLiteral("serverListPage"));
    }
    bool shown(const QString& name, QQuickItem* from) const {
        QQuickItem* found = item(name, from);
        return found && found->isVisible();
    }
};

TEST_F(ServerListFrameTest, OnADesktopTheListSitsBesideTheRailWhoseSettingsEntryLeavesItForSettings) {
    QQuickItem* page = openList(QSize(1280, 800));
    ASSERT_NE(page, nullptr);
    QQuickItem* rail = item(QStringLiteral("navigationRail"), page);
    ASSERT_NE(rail, nullptr);
    EXPECT_TRUE(rail->isVisible());
    EXPECT_FALSE(shown(QStringLiteral("serverListBack"), page));
    EXPECT_FALSE(shown(QStringLiteral("topBar"), page));
    EXPECT_EQ(root.views.services().navigation->selectedItem(), NavigationItem::servers);
    QQuickItem* serversEntry = item(QStringLiteral("navEntry:1"), rail);
    ASSERT_NE(serversEntry, nullptr);
    EXPECT_TRUE(serversEntry->property("on").toBool());
    EXPECT_FALSE(item(QStringLiteral("navEntry:0"), rail)->property("on").toBool());
    // The list fills the content area beside the rail.
    QQuickItem* bar = item(QStringLiteral("serverListBar"), page);
    ASSERT_NE(bar, nullptr);
    EXPECT_GE(bar->mapToScene(QPointF(0, 0)).x(), rail->width());

    // The servers entry is the page showing: it stays.
    tap(QStringLiteral("navEntry:1"), rail);
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::ServerList);
    EXPECT_FALSE(closed->isDone());

    tap(QStringLiteral("navEntry:2"), rail);
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::Settings);
    EXPECT_EQ(root.views.navigator()->depth(), 2);  // home, then settings: the list is gone
    ASSERT_TRUE(closed->isDone());
    EXPECT_EQ(waitFor(*closed), std::nullopt);  // closed without a node
    EXPECT_EQ(root.views.services().navigation->selectedItem(), NavigationItem::settings);
}

TEST_F(ServerListFrameTest, SignOutFromTheRailReturnsHomeFirstAndAsksAsTheHomeScreenDoes) {
    DismissingDialogs dialogs;
    struct Restore {
        DialogService* saved = DialogService::current();
        ~Restore() { DialogService::setCurrent(saved); }
    } restore;
    DialogService::setCurrent(&dialogs);
    QQuickItem* page = openList(QSize(1280, 800));
    ASSERT_NE(page, nullptr);
    tap(QStringLiteral("navLogout"), item(QStringLiteral("navigationRail"), page));
    drainEvents();
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::Home);
    EXPECT_EQ(root.views.navigator()->depth(), 1);
    EXPECT_EQ(dialogs.titles, QStringList{appLocalizationsQml()->catalogue().logoutConfirmTitle()});
    EXPECT_TRUE(root.views.account()->signedIn());  // dismissed: still signed in
}

TEST_F(ServerListFrameTest, OnAPhoneTheListStandsAloneAndItsBackControlReturnsHome) {
    QQuickItem* page = openList(QSize(390, 844));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(shown(QStringLiteral("navigationRail"), page));
    EXPECT_FALSE(shown(QStringLiteral("topBar"), page));
    EXPECT_TRUE(shown(QStringLiteral("serverListBack"), page));
    EXPECT_NE(root.views.services().navigation->selectedItem(), NavigationItem::servers);

    tap(QStringLiteral("serverListBack"), page);
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::Home);
    EXPECT_EQ(root.views.navigator()->depth(), 1);
}

} // namespace
