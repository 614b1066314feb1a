// The notification bell and centre over a real poller: the account's feed stored on disk, the fake
// account API and the fake clock. What the bell reads, what opening and clearing the centre leave
// in the store, where a tapped entry leads; and the words the status badges map.
#include "app/l10n_qml.h"
#include "app/notification_feed_model.h"
#include "app/view_context.h"
#include "app_localizations.h"
#include "screens/notifications/notification_centre_controller.h"
#include "services/account/notification_poll_service.h"
#include "support/account_storage_env.h"
#include "theme/status_colors.h"
#include "unit/services/account/account_api_harness.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// Stands in for the platform's notifications: each show() completes at once and the tap handler is
// dropped, so the poller can run with OS notifications switched on and nothing appears on screen.
class SilentNotifier final : public LocalNotifier {
public:
    Task<> show(qint64, QString, QString, QString) override { co_return; }
    void setTapHandler(std::function<void(const QString&)>) override {}
};

// One feed entry in the JSON shape kept in the store; target "12" gets the title "Title 12". Both
// flags default to false, so an entry counts as unread unless a test says otherwise. The
// std::string is needed because two char pointers cannot be added.
Json feedEntry(const char* category, const char* target, const char* ts, bool read = false, bool grouped = false) {
    return Json{{"category", category}, {"targetId", target}, {"title", std::string("Title ") + target},
                {"body", "Body"},       {"ts", ts},           {"grouped", grouped}, {"read", read}};
}

// Builds the poller, the fake API and the view on one clock, env->clock. A test writes a feed to
// the store and signs in, which makes the poller load it; model() then shows the poller's entries
// to the view. Tests act through the model or the centre's controller and check both the model and
// the store, so a change that reaches only one of them is noticed.
class NotificationCentre : public AccountApiTest {
protected:
    void SetUp() override {
        AccountApiTest::SetUp();
        appLocalizationsQml()->setLocale(QStringLiteral("en"));
        env = std::make_unique<AccountStorageEnv>();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess, QStringList{"127.0.0.1"}, &env->clock);
        SavedSettings s;
        s.osNotificationsEnabled = true;
        // The settings start as nullopt, so they get a value before the poller is given a pointer
        // to them and initialised.
        settings.setValue(s);
        poll = std::make_unique<NotificationPollService>();
        NotificationPollDeps deps;
        deps.clock = &env->clock;
        deps.store = env->safe.get();
        deps.settings = &settings;
        deps.vpnState = &vpn;
        deps.api = api->context();
        deps.notifier = &notifier;
        // The dependencies are mostly raw pointers into this fixture, so what they point to has to
        // outlive the poller. They are set before initialize() runs.
        poll->setDependencies(deps);
        runTask(poll->initialize());
        ViewServices services;
        services.clock = &env->clock;
        services.pages.accountApi = api->context();
        services.pages.poll = poll.get();
        services.pages.clock = &env->clock;
        // The test and the view share this one object, which lets a test read what a tapped entry
        // left for the page it opens, such as highlightInvoiceId.
        services.pages.arguments = arguments;
        view = std::make_unique<ViewContext>(services);
        // Home is the bottom of the stack, and the depth checks count from it.
        view->navigator()->resetTo(Navigator::Route::Home);
    }
    // Takes things down in reverse order of building: the view points to the poller, and the
    // poller and the API harness point to the clock in env, so each goes before what it uses.
    void TearDown() override {
        view.reset();
        poll.reset();
        api.reset();
        env.reset();
        AccountApiTest::TearDown();
    }
    // Has to match the key the poller uses for this account; otherwise the feed written by a test
    // would not be found at sign-in.
    QString feedKey() const { return "notif_feed_" + NotificationPollService::emailHash(kEmail); }
    // The account signs in with `stored` as its feed on disk.
    void signInWithFeed(Json stored) {
        // Written before startForUser(), which loads the feed. A failed ASSERT here leaves only
        // this helper, and the calling test runs on.
        ASSERT_TRUE(env->safe->write(feedKey(), stored, "test"));
        runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    }
    // Reads the store and not the model, so it shows what was really saved; nullopt means there is
    // no such feed.
    std::optional<Json> storedFeed() { return env->stored(feedKey().toUtf8().constData()); }
    NotificationFeedModel& model() { return *view->notifications(); }
    // Follows the path of a tap on the bell. The events are drained before the controller gets its
    // context, so the navigation has settled by then. The caller owns the controller and may keep
    // it past a later sign-out, as the clear-all test does.
    std::unique_ptr<NotificationCentreController> openCentre() {
        model().openCentre();  // the bell's tap
        drainEvents();
        auto centre = std::make_unique<NotificationCentreController>();
        centre->setContext(view.get());
        return centre;
    }
    // Rows are sorted by time, so tests find them by id, "notification:category:target" with
    // ":grouped" added for a grouped entry. Gives -1 when no row has the id.
    int rowOf(const QString& rowId) {
        for (int i = 0; i < model().rowCount(); ++i)
            if (model().data(model().index(i), NotificationFeedModel::RowIdRole).toString() == rowId) return i;
        return -1;
    }

    // Members are destroyed in reverse order, so the pointed-to objects come first and the view
    // last.
    std::unique_ptr<AccountStorageEnv> env;
    std::unique_ptr<AccountApiHarness> api;
    ValueNotifier<std::optional<SavedSettings>, false> settings{std::nullopt};
    ValueNotifier<VpnConnectionState> vpn{VpnConnectionState::disconnected};
    SilentNotifier notifier;
    std::unique_ptr<NotificationPollService> poll;
    std::shared_ptr<PageArguments> arguments = std::make_shared<PageArguments>();
    std::unique_ptr<ViewContext> view;
};

TEST_F(NotificationCentre, TheBellCountsTheStoredUnreadEntriesAndOpeningTheCentreReadsThemAll) {
    // A paid invoice that is there before the sign-in. The four rows expected below show that it
    // does not become an entry.
    api->billing(0).account(kEmail)->invoices.push_back(Json{{"id", 10}, {"status", "Paid"}, {"total", "3"}, {"date", "2025-12-01 10:00:00"}});
    // Stored out of order on purpose: by time the targets come out as 17, 12, 5, 11. Only the last
    // one is already read, which leaves three unread.
    signInWithFeed(Json::array({feedEntry("invoices", "12", "2026-01-02T10:00:00.000Z"), feedEntry("ticketReplies", "17", "2026-01-03T10:00:00.000Z"),
                                feedEntry("announcements", "5", "2026-01-01T10:00:00.000Z"), feedEntry("invoices", "11", "2025-12-30T10:00:00.000Z", true)}));
    ASSERT_TRUE(model().available());
    EXPECT_EQ(model().unreadCount(), 3);
    EXPECT_EQ(model().badgeText(), "3");
    ASSERT_EQ(model().rowCount(), 4);
    // Newest first, each row under its stable name.
    EXPECT_EQ(model().data(model().index(0), NotificationFeedModel::RowIdRole).toString(), "notification:ticketReplies:17");
    EXPECT_EQ(model().data(model().index(3), NotificationFeedModel::RowIdRole).toString(), "notification:invoices:11");

    auto centre = openCentre();
    EXPECT_EQ(model().unreadCount(), 0);
    EXPECT_EQ(model().badgeText(), "");
    for (int i = 0; i < model().rowCount(); ++i) EXPECT_TRUE(model().data(model().index(i), NotificationFeedModel::ReadRole).toBool()) << i;
    const std::optional<Json> stored = storedFeed();
    ASSERT_TRUE(stored && stored->is_array());
    // A missing flag reads as false, so an entry saved without it fails the check instead of
    // throwing.
    for (const Json& e : *stored) EXPECT_EQ(e.value("read", false), true) << e.dump();

    // What arrives while the centre shows comes in unread.
    api->billing(0).account(kEmail)->invoices.push_back(
        Json{{"id", 20}, {"status", "Unpaid"}, {"total", "3"}, {"date", "2026-01-04 10:00:00"}});
    // Invoice 20 was not there at sign-in, so this poll turns it into an entry. Opening the centre
    // marked only the entries present at that moment, and having it open does not mark later ones.
    runTask(poll->pollNow(), kLongWatchdogMs);
    const int fresh = rowOf("notification:invoices:20");
    // Must stop the test on -1: an invalid index could yield an empty value, which reads as false,
    // and the unread check below would pass without a row.
    ASSERT_GE(fresh, 0);
    EXPECT_FALSE(model().data(model().index(fresh), NotificationFeedModel::ReadRole).toBool());
    EXPECT_EQ(model().unreadCount(), 1);
    EXPECT_EQ(model().badgeText(), "");  // one unread: a plain dot
}

TEST_F(NotificationCentre, ATappedEntryClosesTheCentreAndOpensItsInvoice) {
    signInWithFeed(Json::array({feedEntry("invoices", "12", "2026-01-02T10:00:00.000Z"), feedEntry("invoices", "13", "2026-01-01T10:00:00.000Z"),
                                feedEntry("announcements", "5", "2026-01-01T09:00:00.000Z", false, true)}));
    auto centre = openCentre();
    ASSERT_EQ(view->navigator()->current(), Navigator::Route::NotificationCentre);
    // Invoice 13 is the older one and sits in the second row, so a mix-up with the first row would
    // show as a highlight of 12.
    centre->openEntry(rowOf("notification:invoices:13"));
    drainEvents();
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::Invoices);
    // Home and the centre make two; after the tap it is Home and Invoices. Had the page been put
    // on top of the centre, the depth would be 3.
    EXPECT_EQ(view->navigator()->depth(), 2);  // the centre made way for the invoices page
    EXPECT_EQ(arguments->highlightInvoiceId, 13);

    // A grouped entry names no single item.
    view->navigator()->resetTo(Navigator::Route::Home);
    auto again = openCentre();
    // The suffix in the id keeps a grouped row apart from a single entry with the same category
    // and target.
    ASSERT_TRUE(model().data(model().index(rowOf("notification:announcements:5:grouped")), NotificationFeedModel::GroupedRole).toBool());
    again->openEntry(rowOf("notification:announcements:5:grouped"));
    drainEvents();
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::Announcements);
}

TEST_F(NotificationCentre, ClearAllEmptiesTheStoredFeedOnlyForTheAccountItOpenedFor) {
    signInWithFeed(Json::array({feedEntry("invoices", "12", "2026-01-02T10:00:00.000Z")}));
    auto centre = openCentre();
    centre->clearAll();
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::Home);
    EXPECT_EQ(model().rowCount(), 0);
    // A cleared feed is saved as an empty array. A removed key would give nullopt and fail this
    // comparison.
    EXPECT_EQ(storedFeed(), Json::array());

    // Opened for one sign-in, cleared after the account signed out and in again: nothing changes.
    auto stale = openCentre();
    // The same email signs out and in again, so the address alone cannot tell the two sign-ins
    // apart. The new feed is written only after the poller has stopped for the old one.
    runTask(poll->stopForUser(kEmail), kLongWatchdogMs);
    signInWithFeed(Json::array({feedEntry("invoices", "15", "2026-01-06T10:00:00.000Z")}));
    // Entry 15 belongs to the second sign-in and has to survive in both the model and the store.
    stale->clearAll();
    EXPECT_EQ(model().rowCount(), 1);
    ASSERT_TRUE(storedFeed());
    EXPECT_EQ(storedFeed()->size(), 1u);
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::Home);
}

TEST(NotificationBell, BadgeReadsADotTheNumberOrNinePlus) {
    // Zero and one unread both give an empty text, so the text alone does not tell a dot from no
    // badge; unreadCount() does. 9 is the last number shown as such, and 10 is the first to read
    // "9+".
    const std::pair<int, const char*> cases[] = {{0, ""}, {1, ""}, {2, "2"}, {9, "9"}, {10, "9+"}, {37, "9+"}};
    NotificationFeedModel model;
    for (const auto& [unread, text] : cases) {
        QList<NotificationFeedItem> items;
        for (int i = 0; i < unread; ++i) {
            NotificationFeedItem item;
            item.category = NotificationCategory::invoices;
            // Distinct targets and times keep the items from looking like duplicates of each
            // other. The read flag keeps its default, which counts as unread.
            item.targetId = QString::number(i);
            item.title = "t";
            item.ts = QDateTime::fromSecsSinceEpoch(i, QTimeZone::utc());
            items << item;
        }
        model.setEntries(items);
        EXPECT_EQ(model.unreadCount(), unread);
        EXPECT_EQ(model.badgeText(), QString::fromLatin1(text)) << unread;
    }
}

TEST(NotificationBell, RelativeTimesOfEntries) {
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    // A fixed zone, because "Yesterday" depends on where midnight falls and must not change with
    // the machine running the test.
    const QTimeZone zone = QTimeZone::utc();
    auto at = [](const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
    // Units round down: 59 min 59 s is "59m ago", and 23 h 59 min is "23h ago" although it began
    // on the day before. Past 24 hours the calendar day decides, not the elapsed time: 25.5 hours
    // back on the previous day is "Yesterday", while 26 hours back across two midnights is already
    // the date "03/08".
    struct Case {
        const char* ts;
        const char* now;
        const char* shown;
    } cases[] = {
        {"2026-03-10T12:00:00Z", "2026-03-10T12:00:30Z", "just now"},
        {"2026-03-10T12:00:05Z", "2026-03-10T12:00:00Z", "just now"},  // from the future
        {"2026-03-10T11:00:01Z", "2026-03-10T12:00:00Z", "59m ago"},
        {"2026-03-09T12:01:00Z", "2026-03-10T12:00:00Z", "23h ago"},
        {"2026-03-09T22:00:00Z", "2026-03-10T23:30:00Z", "Yesterday"},
        {"2026-03-08T23:00:00Z", "2026-03-10T01:00:00Z", "03/08"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NotificationFeedModel::relativeTime(at(c.ts), at(c.now), zone, l), QString::fromUtf8(c.shown)) << c.ts << " at " << c.now;
}

TEST(StatusBadgeRules, WordsMapToVariantsAndColours) {
    // Case and surrounding blanks do not matter. A hyphen is accepted in "Customer-Reply" but is
    // not a general substitute for a space: "on hold" matches, "on-hold" is unknown.
    struct Case {
        const char* word;
        StatusBadgeVariant variant;
        // Variants may share a colour, as overdue and suspended do, and terminated looks just like
        // unknown. That is why the variant is checked separately.
        quint32 rgb;
    } cases[] = {
        {"  active ", StatusBadgeVariant::active, 0x2E7D32},     {"ACTIVE", StatusBadgeVariant::active, 0x2E7D32},
        {"Customer-Reply", StatusBadgeVariant::customerReply, 0x8E24AA}, {"customer reply", StatusBadgeVariant::customerReply, 0x8E24AA},
        {"customer_reply", StatusBadgeVariant::unknown, 0x546E7A}, {"canceled", StatusBadgeVariant::unknown, 0x546E7A},
        {"on-hold", StatusBadgeVariant::unknown, 0x546E7A},       {"in-progress", StatusBadgeVariant::unknown, 0x546E7A},
        {"", StatusBadgeVariant::unknown, 0x546E7A},              {"Unpaid", StatusBadgeVariant::unpaid, 0xF9A825},
        {"Overdue", StatusBadgeVariant::overdue, 0xC62828},       {"Refunded", StatusBadgeVariant::refunded, 0x00897B},
        {"suspended", StatusBadgeVariant::suspended, 0xC62828},   {"Terminated", StatusBadgeVariant::terminated, 0x546E7A},
        {"on hold", StatusBadgeVariant::onHold, 0xF9A825},        {"In Progress", StatusBadgeVariant::inProgress, 0x1976D2},
        {"Pending", StatusBadgeVariant::pending, 0x3949AB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusBadgeVariantFromStatus(QString::fromLatin1(c.word)), c.variant) << c.word;
        // rgb() carries alpha in its top byte; the mask leaves the 24 bits the table lists.
        EXPECT_EQ(statusBadgeBaseColor(statusBadgeVariantFromStatus(QString::fromLatin1(c.word))).rgb() & 0xFFFFFF, c.rgb) << c.word;
    }
}

} // namespace
