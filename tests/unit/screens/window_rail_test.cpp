// The side rail at desktop width beside every signed-in page, not only home and the server list:
// it marks the entry the page stands for, its entries lead to their pages, and a settings form with
// unsaved changes is asked about before the rail leaves it. Phones keep the page alone.
#include "app/account_model.h"
#include "app/view_context.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"
#include "services/ui/dialog_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/signed_in_root_view_fixture.h"
#include "support/temp_dir.h"

using namespace qn;
using namespace qn::test;

namespace {

// Every dialog is dismissed (the unsaved form is kept), and remembered.
class CountedDismissals final : public DialogService {
public:
    int asked = 0;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest) override {
        ++asked;
        co_return std::nullopt;
    }
};

class WindowRailTest : public SignedInRootViewFixture {
protected:
    // Signed in on home, then `route` pushed over it as its entry does.
    bool open(QSize size, Navigator::Route route) {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!showRootView(size, Navigator::Route::Home)) return false;
        (void)root.views.navigator()->push(route);
        drainEvents();
        return true;
    }
    // The visible rail (home's own lies hidden under the pushed page).
    QQuickItem* shownRail() const {
        QList<QQuickItem*> found;
        collect(window->contentItem(), QStringLiteral("navigationRail"), found);
        for (QQuickItem* rail : found)
            if (rail->isVisible()) return rail;
        return nullptr;
    }
    static void collect(QQuickItem* from, const QString& name, QList<QQuickItem*>& out) {
        if (from->objectName() == name) out << from;
        for (QQuickItem* child : from->childItems()) collect(child, name, out);
    }
    // The window's own rail, beside the page stack (home and the server list draw theirs inside it).
    QQuickItem* windowRail() const {
        QList<QQuickItem*> found;
        collect(window->contentItem(), QStringLiteral("navigationRail"), found);
        for (QQuickItem* rail : found) {
            bool inPage = false;
            for (QQuickItem* up = rail->parentItem(); up && !inPage; up = up->parentItem())
                inPage = up->objectName() == QLatin1String("pageStack");
            if (!inPage) return rail;
        }
        return nullptr;
    }
    QList<int> highlightedEntries(QQuickItem* rail) const {
        QList<int> on;
        for (int entry = 0; entry <= 5; ++entry)
            if (QQuickItem* row = item(QStringLiteral("navEntry:%1").arg(entry), rail); row && row->property("on").toBool())
                on << entry;
        return on;
    }
};

TEST_F(WindowRailTest, EveryPushedPageKeepsTheRailMarkingTheEntryItStandsFor) {
    struct Case {
        Navigator::Route route;
        const char* page;
        int entry;  // ShellController::Entry
    };
    const Case cases[] = {
        {Navigator::Route::Settings, "settingsPage", 2},
        {Navigator::Route::Invoices, "invoicesPage", 3},
        {Navigator::Route::SupportTickets, "supportTicketsPage", 4},
        {Navigator::Route::Announcements, "announcementsPage", 5},
        {Navigator::Route::Subscriptions, "subscriptionsPage", 2},
        {Navigator::Route::About, "aboutPage", 2},
        {Navigator::Route::NotificationCentre, "notificationCentre", -1},  // no entry stands for it
    };
    root.views.account()->setStatus(AccountModel::Status::Active);
    ASSERT_TRUE(showRootView(QSize(1280, 800), Navigator::Route::Home));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        root.views.navigator()->resetTo(Navigator::Route::Home);
        (void)root.views.navigator()->push(c.route);
        drainEvents();
        QQuickItem* rail = shownRail();
        ASSERT_NE(rail, nullptr);
        EXPECT_EQ(highlightedEntries(rail), c.entry < 0 ? QList<int>{} : QList<int>{c.entry});
        QQuickItem* page = item(QString::fromLatin1(c.page));
        ASSERT_NE(page, nullptr);
        // Beside the rail, not under it, and as wide as the rest of the window.
        EXPECT_GE(page->mapToScene(QPointF(0, 0)).x(), rail->width() - 1);
        EXPECT_NEAR(page->width(), 1280 - rail->width(), 1);
    }
}

TEST_F(WindowRailTest, OnAPhoneThePagesStandAlone) {
    ASSERT_TRUE(open(QSize(390, 844), Navigator::Route::Invoices));
    EXPECT_EQ(shownRail(), nullptr);
    EXPECT_NEAR(item(QStringLiteral("invoicesPage"))->width(), 390, 1);
}

TEST_F(WindowRailTest, TheRailLeadsFromAThreadToTheTicketListAndFromAPageToHome) {
    ASSERT_TRUE(open(QSize(1280, 800), Navigator::Route::NewTicket));
    QQuickItem* rail = shownRail();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(highlightedEntries(rail), QList<int>{4});
    // The entry a new ticket stands for still opens the ticket list.
    tap(QStringLiteral("navEntry:4"), rail);
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::SupportTickets);
    EXPECT_EQ(root.views.navigator()->depth(), 2);
    // On the list itself it opens nothing more.
    tap(QStringLiteral("navEntry:4"), shownRail());
    EXPECT_EQ(root.views.navigator()->depth(), 2);
    tap(QStringLiteral("navEntry:0"), shownRail());
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::Home);
    EXPECT_EQ(root.views.navigator()->depth(), 1);
}

TEST_F(WindowRailTest, UnsavedSettingsAreAskedAboutBeforeTheRailLeavesThem) {
    CountedDismissals dialogs;
    struct Restore {
        DialogService* saved = DialogService::current();
        ~Restore() { DialogService::setCurrent(saved); }
    } restore;
    DialogService::setCurrent(&dialogs);
    ASSERT_TRUE(open(QSize(1280, 800), Navigator::Route::Settings));
    auto* screen = window->findChild<SettingsController*>(QStringLiteral("settingsController"));
    ASSERT_NE(screen, nullptr);
    screen->markDirty();

    tap(QStringLiteral("navEntry:3"), shownRail());
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::Settings);  // kept

    // Choosing settings again on its own page asks nothing and stays.
    tap(QStringLiteral("navEntry:2"), shownRail());
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::Settings);

    // A clean form goes at once, to the chosen page.
    screen->adoptStored(screen->settings());
    tap(QStringLiteral("navEntry:3"), shownRail());
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(root.views.navigator()->current(), Navigator::Route::Invoices);
    EXPECT_EQ(root.views.navigator()->depth(), 2);
}

// A signed-out window keeps nothing of the session's rail; the next session makes it again.
TEST_F(WindowRailTest, ASignOutLetsTheRailGoAndTheNextSessionMakesItAgain) {
    ASSERT_TRUE(open(QSize(1280, 800), Navigator::Route::Settings));
    ASSERT_NE(windowRail(), nullptr);
    // The views' own sign-out: the application state signs out, so nothing the start-up still
    // publishes afterwards shows the account as signed in again.
    runLong(root.views.account()->signOutTask());
    drainEvents();
    ASSERT_EQ(root.views.navigator()->current(), Navigator::Route::Login);
    ASSERT_FALSE(root.views.account()->signedIn());
    EXPECT_EQ(windowRail(), nullptr);

    // The next sign-in: the account's credentials stored again and the state signed in.
    runLong(root.services.secureStorage().saveCredentials(QStringLiteral("road@example.test"), QStringLiteral("pw")));
    root.views.services().appState->userStateNotifier.setValue(UserState::loginNormal);
    ASSERT_TRUE(root.views.account()->signedIn());
    root.views.navigator()->resetTo(Navigator::Route::Home);
    (void)root.views.navigator()->push(Navigator::Route::Invoices);
    drainEvents();
    QQuickItem* rail = windowRail();
    ASSERT_NE(rail, nullptr);
    EXPECT_TRUE(rail->isVisible());
    EXPECT_EQ(highlightedEntries(rail), QList<int>{3});
}

} // namespace
