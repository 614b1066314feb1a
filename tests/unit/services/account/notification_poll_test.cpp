// The notification poller against the fake account API, the key-value store on disk and the fake
// clock: seeding, markers that only move forward, notifications and the feed, the schedule, the
// digest shortcut and the failure streak.
#include "app_localizations.h"
#include "account_api_harness.h"
#include "core/random.h"
#include "models/remote_config.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_client.h"
#include "services/account/notification_poll_service.h"
#include "services/account/update_notification_source.h"
#include "services/update/update_service.h"
#include "support/account_storage_env.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;
using fake::FakeAccountServer;
using fake::FakeResponse;

namespace {

const QString kTicketsPath = FakeAccountServer::addonEndpoint("tickets.php");
const QString kInvoicesPath = FakeAccountServer::addonEndpoint("invoices.php");
const QString kAnnouncementsPath = FakeAccountServer::addonEndpoint("announcements.php");
const QString kDeltaPath = FakeAccountServer::addonEndpoint("notif_delta.php");

struct Shown {
    qint64 id;
    QString title;
    QString body;
    QString payload;
};

class RecordingNotifier final : public LocalNotifier {
public:
    std::vector<Shown> shown;
    int failFrom = -1;                    // the index of the first show that fails
    std::function<void()> duringShow;     // runs inside each show, before it completes
    std::function<void(const QString&)> tap;

    Task<> show(qint64 id, QString title, QString body, QString payload) override {
        if (duringShow) duringShow();
        if (failFrom >= 0 && int(shown.size()) >= failFrom) throw std::runtime_error("no notification server");
        shown.push_back({id, title, body, payload});
        co_return;
    }
    void setTapHandler(std::function<void(const QString&)> handler) override { tap = std::move(handler); }
};

class FixedPollRandom final : public RandomSource {
public:
    double value = 0.5;
    double nextDouble() override { return value; }
    uint32_t nextUInt(uint32_t) override { return 0; }
};

class FlagConfig final : public RemoteConfigLookup {
public:
    bool deltaOn = false;
    std::optional<bool> getBool(const QString& key) const override {
        if (key == QLatin1String("features.notif_delta_poll_enabled")) return deltaOn;
        return std::nullopt;
    }
    std::optional<qint64> getInt(const QString&) const override { return std::nullopt; }
    std::optional<QString> getString(const QString&) const override { return std::nullopt; }
    bool isForceOverrideActive(const QString&) const override { return false; }
};

// The marker text of a billing time written without a zone (the ticket records read it as local).
Json markerOf(const char* billingTime) {
    QString t = QString::fromLatin1(billingTime);
    t[t.indexOf(' ')] = 'T';
    return Json(toStd(QDateTime::fromString(t, Qt::ISODate).toUTC().toString(Qt::ISODateWithMs)));
}

SavedSettings notifySettings(bool master = true, int interval = 300) {
    SavedSettings s;
    s.osNotificationsEnabled = master;
    s.pollIntervalSeconds = interval;
    return s;
}

class NotificationPollTest : public AccountApiTest {
protected:
    void SetUp() override {
        AccountApiTest::SetUp();
        env = std::make_unique<AccountStorageEnv>();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess, QStringList{"127.0.0.1", "127.0.0.2"}, &env->clock);
        settings.setValue(notifySettings());
        restartWith({});
    }
    // A new poller over the same account, store and fakes, showing texts of `catalogue`.
    void restartWith(std::function<std::unique_ptr<AppLocalizations>()> catalogue) {
        poll = std::make_unique<NotificationPollService>();
        NotificationPollDeps deps;
        deps.catalogue = std::move(catalogue);
        deps.clock = &env->clock;
        deps.store = env->safe.get();
        deps.telemetry = &telemetry;
        deps.remoteConfig = &config;
        deps.settings = &settings;
        deps.vpnState = &vpn;
        deps.api = api->context();
        deps.notifier = &notifier;
        deps.random = &random;
        deps.updates = updates;
        poll->setDependencies(deps);
        runTask(poll->initialize());
    }
    void TearDown() override {
        poll.reset();
        api.reset();
        env.reset();
        AccountApiTest::TearDown();
    }

    fake::FakeAccount& account() { return *api->billing(0).account(kEmail); }
    fake::FakeTicket& addTicket(qint64 id, const QString& status, const QString& lastReply, const QString& subject = "Cannot connect") {
        fake::FakeTicket t;
        t.id = id;
        t.status = status;
        t.lastReply = lastReply;
        t.subject = subject;
        account().tickets.append(t);
        return account().tickets.last();
    }
    void addInvoice(qint64 id, const char* status = "Unpaid", const char* total = "12.5") {
        account().invoices.push_back(Json{{"id", id}, {"status", status}, {"total", total}, {"currencyPrefix", "$"},
                                          {"date", "2026-01-02 10:00:00"}});
    }
    // Both origins serve the same account.
    void mirror() {
        *api->billing(1).account(kEmail) = account();
        api->billing(1).announcements = api->billing(0).announcements;
    }
    std::optional<Json> stored(const QString& prefix) { return env->stored((prefix + hash()).toUtf8().constData()); }
    QString hash() const { return NotificationPollService::emailHash(kEmail); }
    int requests(const QString& path) const { return api->countTo(path); }
    bool poll1() { return runTask(poll->pollNow(), kLongWatchdogMs); }
    int messagesAbout(const char* text) const {
        return int(std::count_if(telemetry.messages.begin(), telemetry.messages.end(),
                                 [text](const auto& m) { return m.message.contains(QLatin1String(text)); }));
    }

    std::unique_ptr<AccountStorageEnv> env;
    std::unique_ptr<AccountApiHarness> api;
    RecordingTelemetry telemetry;
    FlagConfig config;
    ValueNotifier<std::optional<SavedSettings>, false> settings{std::nullopt};
    ValueNotifier<VpnConnectionState> vpn{VpnConnectionState::disconnected};
    RecordingNotifier notifier;
    FixedPollRandom random;
    NotifiableUpdateSource* updates = nullptr;
    std::unique_ptr<NotificationPollService> poll;
};

TEST_F(NotificationPollTest, FreshSignInSeedsSilentlyThenAnnouncesALaterReplyAndItsTap) {
    addTicket(17, "Answered", "2026-01-01 08:00:00", "  VPN drops  ");
    mirror();
    runTask(poll->startForUser("  User@Example.TEST "), kLongWatchdogMs);
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_EQ(poll->activeHash(), hash());
    EXPECT_EQ(stored("notif_last_seen_ticket_reply_at_"), markerOf("2026-01-01 08:00:00"));
    EXPECT_TRUE(poll->timerArmed());

    // A reply at exactly the marker is old; a later one is new.
    EXPECT_TRUE(poll1());
    EXPECT_TRUE(notifier.shown.empty());
    account().tickets[0].lastReply = "2026-01-03 09:30:00";
    mirror();
    EXPECT_TRUE(poll1());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, "New reply on ticket #17");
    EXPECT_EQ(notifier.shown[0].body, "VPN drops");
    EXPECT_EQ(notifier.shown[0].id, NotificationPollService::notificationIdFor(NotificationCategory::ticketReplies, QString("17")));
    EXPECT_EQ(stored("notif_last_seen_ticket_reply_at_"), markerOf("2026-01-03 09:30:00"));
    ASSERT_EQ(poll->feed().size(), 1);
    EXPECT_EQ(poll->unreadCount(), 1);

    std::vector<NotificationTapEvent> taps;
    poll->setTapListener([&taps](const NotificationTapEvent& e) { taps.push_back(e); });
    notifier.tap(notifier.shown[0].payload);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], (NotificationTapEvent{NotificationCategory::ticketReplies, QString("17"), false}));
}

TEST_F(NotificationPollTest, FourNewInvoicesGiveOneSummaryAndFourGroupedFeedEntries) {
    addInvoice(10);
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    EXPECT_EQ(stored("notif_last_seen_invoice_id_"), Json(10));
    for (qint64 id : {11, 12, 13, 14}) addInvoice(id);
    mirror();
    EXPECT_TRUE(poll1());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, "4 new invoices");
    EXPECT_EQ(notifier.shown[0].body, "");
    EXPECT_EQ(notifier.shown[0].id, 1000000);
    EXPECT_EQ(NotificationPollService::decodeTapPayload(notifier.shown[0].payload),
              (NotificationTapEvent{NotificationCategory::invoices, std::nullopt, true}));
    ASSERT_EQ(poll->feed().size(), 4);
    EXPECT_TRUE(std::all_of(poll->feed().begin(), poll->feed().end(), [](const auto& e) { return e.grouped && !e.read; }));
    EXPECT_EQ(poll->unreadCount(), 4);
    EXPECT_EQ(stored("notif_last_seen_invoice_id_"), Json(14));

    poll->markFeedItemsRead(NotificationCategory::invoices, std::nullopt, QString("12"));
    EXPECT_EQ(poll->unreadCount(), 3);
    poll->markFeedItemsRead(NotificationCategory::invoices);
    EXPECT_EQ(poll->unreadCount(), 0);
    const auto feed = stored("notif_feed_");
    ASSERT_TRUE(feed && feed->is_array());
    EXPECT_EQ(feed->size(), 4u);
    for (const Json& e : *feed) EXPECT_EQ(e["read"], Json(true));
}

TEST_F(NotificationPollTest, OverdueInvoicesAreAnnouncedOnceUntilTheyFallOverdueAgain) {
    addInvoice(11, "Unpaid");
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    account().invoices[0]["status"] = " OVERDUE ";
    mirror();
    EXPECT_TRUE(poll1());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, "Invoice #11 overdue");
    EXPECT_EQ(notifier.shown[0].body, "$12.50");  // no catalogue: the amount
    EXPECT_EQ(stored("notif_last_seen_invoice_overdue_set_"), Json::array({11}));
    EXPECT_TRUE(poll1());
    EXPECT_EQ(notifier.shown.size(), 1u);
    account().invoices[0]["status"] = "Paid";
    mirror();
    EXPECT_TRUE(poll1());
    account().invoices[0]["status"] = "Overdue";
    mirror();
    EXPECT_TRUE(poll1());
    EXPECT_EQ(notifier.shown.size(), 2u);
}

// With the views up the notifications speak their language; an invoice's body is then the hint, not
// the amount.
TEST_F(NotificationPollTest, NotificationsSpeakTheLanguageOfTheViews) {
    restartWith([] { return lookupAppLocalizations(QStringView(u"ja")); });
    const std::unique_ptr<AppLocalizations> ja = lookupAppLocalizations(QStringView(u"ja"));
    addInvoice(11, "Unpaid");
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    account().invoices[0]["status"] = "Overdue";
    for (qint64 id : {12, 13, 14, 15}) addInvoice(id);
    mirror();
    EXPECT_TRUE(poll1());
    std::map<QString, QString> bodyByTitle;
    for (const auto& n : notifier.shown) bodyByTitle[n.title] = n.body;
    EXPECT_EQ(bodyByTitle, (std::map<QString, QString>{{ja->notificationsCoalescedInvoices(4), QString()},
                                                       {ja->notificationsInvoiceOverdueTitle(QStringLiteral("11")), ja->notificationsInvoiceBody()}}));
    EXPECT_NE(ja->notificationsInvoiceBody(), QStringLiteral("Tap to view invoices"));
}

TEST_F(NotificationPollTest, AFailedShowRecordsNothingAndTheNextPollSeeds) {
    addTicket(1, "Answered", "2026-01-01 08:00:00");
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    for (qint64 id : {2, 3, 4}) addTicket(id, "Answered", "2026-01-02 08:00:00");
    mirror();
    notifier.failFrom = 1;  // the second of three fails
    EXPECT_FALSE(poll1());
    EXPECT_EQ(notifier.shown.size(), 1u);
    EXPECT_TRUE(poll->feed().isEmpty());
    EXPECT_EQ(stored("notif_last_seen_ticket_reply_at_"), markerOf("2026-01-01 08:00:00"));
    EXPECT_TRUE(poll->needsSeed().contains("tickets"));
    notifier.failFrom = -1;
    EXPECT_TRUE(poll1());
    EXPECT_EQ(notifier.shown.size(), 1u);  // seeded, not shown
    EXPECT_EQ(stored("notif_last_seen_ticket_reply_at_"), markerOf("2026-01-02 08:00:00"));
}

// The page marks further than the poll got while the poll, which read the old marker, shows its
// notification: the poll's own write never moves the page's marker back. One case per category.
TEST_F(NotificationPollTest, APageMarkDuringAPollIsNotMovedBack) {
    struct Case {
        const char* name;
        const char* marker;
        std::function<void()> seed;   // before the sign-in: what the first poll seeds from
        std::function<void()> later;  // after it: something the next poll announces
        std::function<void(const NotificationPollScope&)> markFurther;
        Json expected;
    };
    const QDateTime t5(QDate(2026, 1, 5), QTime(12, 0), QTimeZone::utc());
    const auto announcement = [](qint64 id) {
        return Json{{"id", id}, {"title", "News"}, {"announcement", "x"}, {"published", true}, {"parentId", 0}};
    };
    const std::vector<Case> cases{
        {"tickets", "notif_last_seen_ticket_reply_at_", [&] { addTicket(1, "Answered", "2026-01-01 08:00:00"); },
         [&] { addTicket(2, "Answered", "2026-01-02 08:00:00"); },
         [&](const NotificationPollScope& scope) { runTask(poll->markTicketsSeen(t5, scope)); }, Json("2026-01-05T12:00:00.000Z")},
        {"invoices", "notif_last_seen_invoice_id_", [&] { addInvoice(10); }, [&] { addInvoice(11); },
         [&](const NotificationPollScope& scope) { runTask(poll->markInvoicesSeen(40, scope, {})); }, Json(40)},
        {"announcements", "notif_last_seen_announcement_id_", [&] { api->billing(0).announcements = Json::array({announcement(5)}); },
         [&] { api->billing(0).announcements.push_back(announcement(6)); },
         [&](const NotificationPollScope& scope) { runTask(poll->markAnnouncementsSeen(40, scope)); }, Json(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedSettings s = notifySettings();
        s.notifyAnnouncements = true;
        settings.setValue(s);
        c.seed();
        mirror();
        runTask(poll->startForUser(kEmail), kLongWatchdogMs);
        ASSERT_TRUE(stored(c.marker));
        c.later();
        mirror();
        const auto scope = poll->captureScope();
        ASSERT_TRUE(scope);
        notifier.shown.clear();
        notifier.duringShow = [&] { c.markFurther(*scope); };
        EXPECT_TRUE(poll1());
        EXPECT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(stored(c.marker), c.expected);
        notifier.duringShow = nullptr;
        runTask(poll->stopForUser(kEmail), kLongWatchdogMs);
    }
}

TEST_F(NotificationPollTest, AnAnnouncementMarkDoesNotGoBack) {
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    const auto scope = *poll->captureScope();
    runTask(poll->markAnnouncementsSeen(40, scope));
    runTask(poll->markAnnouncementsSeen(30, scope));
    EXPECT_EQ(stored("notif_last_seen_announcement_id_"), Json(40));
}

// With announcement notifications on, a draft is never announced; once published, exactly once.
TEST_F(NotificationPollTest, ADraftAnnouncementIsNotAnnouncedItsPublicationOnce) {
    SavedSettings s = notifySettings();
    s.notifyAnnouncements = true;
    settings.setValue(s);
    const auto announcement = [](qint64 id, const char* title, bool published) {
        return Json{{"id", id}, {"title", title}, {"announcement", "x"}, {"published", published}, {"parentId", 0}};
    };
    api->billing(0).announcements = Json::array({announcement(5, "Old news", true)});
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_EQ(stored("notif_last_seen_announcement_id_"), Json(5));

    api->billing(0).announcements.push_back(announcement(6, "Maintenance on Sunday", false));
    mirror();
    EXPECT_TRUE(poll1());
    EXPECT_TRUE(notifier.shown.empty());
    EXPECT_EQ(stored("notif_last_seen_announcement_id_"), Json(5));

    api->billing(0).announcements[1]["published"] = true;
    mirror();
    EXPECT_TRUE(poll1());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, "Maintenance on Sunday");
    EXPECT_EQ(NotificationPollService::decodeTapPayload(notifier.shown[0].payload),
              (NotificationTapEvent{NotificationCategory::announcements, QString("6"), false}));
    EXPECT_TRUE(poll1());
    EXPECT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(stored("notif_last_seen_announcement_id_"), Json(6));
}

TEST_F(NotificationPollTest, SeenMarksMoveForwardOnlyAndDropTheDigest) {
    addInvoice(5, "Overdue");
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    env->safe->write("notif_delta_digest_invoices_" + hash(), Json("d1"), "test");
    const auto scope = *poll->captureScope();
    runTask(poll->markInvoicesSeen(3, scope, {5}));  // id below the marker, overdue id already known
    EXPECT_EQ(stored("notif_last_seen_invoice_id_"), Json(5));
    EXPECT_EQ(stored("notif_delta_digest_invoices_"), Json("d1"));
    runTask(poll->markInvoicesSeen(3, scope, {7}));
    EXPECT_EQ(stored("notif_last_seen_invoice_overdue_set_"), Json::array({5, 7}));
    EXPECT_EQ(stored("notif_delta_digest_invoices_"), std::nullopt);

    runTask(poll->pauseForUser(kEmail));
    runTask(poll->markAnnouncementsSeen(40, scope));  // a scope from before the pause
    EXPECT_EQ(stored("notif_last_seen_announcement_id_"), std::nullopt);
}

TEST_F(NotificationPollTest, TimedPollsFollowTheIntervalAndTheForeground) {
    mirror();
    random.value = 0.0;
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    const int base = requests(kTicketsPath);
    env->clock.advance(269'999);
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base);
    random.value = 1.0;  // drawn when the tick re-arms
    env->clock.advance(1);
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base + 1);
    env->clock.advance(329'999);
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base + 1);
    env->clock.advance(1);
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base + 2);

    // 30 s clamps to 60 s.
    random.value = 0.5;
    settings.setValue(notifySettings(true, 30));
    EXPECT_EQ(poll->intervalSeconds(), 60);
    env->clock.advance(60'000);
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base + 3);

    env->clock.advance(30'000);
    poll->onAppResumed();
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base + 3);
    env->clock.advance(31'000);
    poll->onAppResumed();
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base + 4);

    settings.setValue(notifySettings(false, 30));
    EXPECT_FALSE(poll->timerArmed());
    env->clock.advance(3'600'000);
    poll->onAppResumed();
    drainEvents();
    EXPECT_EQ(requests(kTicketsPath), base + 4);
    // Back on: the next poll seeds every category.
    settings.setValue(notifySettings(true, 30));
    EXPECT_TRUE(poll->timerArmed());
    EXPECT_EQ(poll->needsSeed().size(), 4);
}

TEST_F(NotificationPollTest, UnchangedDigestsSkipTheFetchAndChangedOnesStoreTheNewDigest) {
    config.deltaOn = true;
    addTicket(1, "Answered", "2026-01-01 08:00:00");
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    EXPECT_EQ(requests(kDeltaPath), 0);  // the seed poll does not probe
    EXPECT_TRUE(poll1());                // first probe: no baseline yet, fetched and stored
    ASSERT_TRUE(stored("notif_delta_digest_tickets_"));
    const Json first = *stored("notif_delta_digest_tickets_");
    const int tickets = requests(kTicketsPath);
    EXPECT_TRUE(poll1());
    EXPECT_EQ(requests(kTicketsPath), tickets);
    EXPECT_EQ(requests(kDeltaPath), 2);

    account().tickets[0].lastReply = "2026-01-04 08:00:00";
    mirror();
    EXPECT_TRUE(poll1());
    EXPECT_EQ(requests(kTicketsPath), tickets + 1);
    EXPECT_EQ(notifier.shown.size(), 1u);
    ASSERT_TRUE(stored("notif_delta_digest_tickets_"));
    EXPECT_NE(*stored("notif_delta_digest_tickets_"), first);
}

TEST_F(NotificationPollTest, AMissingDigestEndpointOnTwoOriginsPausesProbingForHalfAnHour) {
    config.deltaOn = true;
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    api->server(0).respond(kDeltaPath, FakeResponse::json(Json{{"success", false}}, 404));
    api->server(1).respond(kDeltaPath, FakeResponse::json(Json{{"success", false}}, 404));
    EXPECT_TRUE(poll1());
    const int probes = requests(kDeltaPath);
    EXPECT_EQ(probes, 2);
    env->clock.advance(29 * 60'000);
    EXPECT_TRUE(poll1());
    EXPECT_EQ(requests(kDeltaPath), probes);
    env->clock.advance(60'001);
    EXPECT_TRUE(poll1());
    EXPECT_GT(requests(kDeltaPath), probes);
}

TEST_F(NotificationPollTest, OnlyUnexplainedFailureStreaksAreReported) {
    mirror();
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    for (int i = 0; i < 2; ++i) {
        api->server(i).respond(kTicketsPath, FakeResponse::dropped());
        api->server(i).respond(kInvoicesPath, FakeResponse::dropped());
    }
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(poll1());
    EXPECT_EQ(poll->consecutiveFailures(), 5);
    drainEvents();
    EXPECT_EQ(messagesAbout("consecutive poll failures"), 0);

    // A good poll ends the streak; five whose ticket fetch meets HTTP 500 are reported once.
    for (int i = 0; i < 2; ++i) {
        api->server(i).respond(kTicketsPath, FakeResponse::json(Json{{"success", true}, {"data", {{"tickets", Json::array()}}}}));
        api->server(i).respond(kInvoicesPath, FakeResponse::json(Json{{"success", true}, {"data", {{"invoices", Json::array()}}}}));
    }
    EXPECT_TRUE(poll1());
    EXPECT_EQ(poll->consecutiveFailures(), 0);
    for (int i = 0; i < 2; ++i)
        api->server(i).respond(kTicketsPath, FakeResponse::json(Json{{"success", false}, {"message", "boom"}}, 500));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(poll1());
    drainEvents();
    EXPECT_EQ(messagesAbout("NotificationPollService: 5 consecutive poll failures"), 1);
    EXPECT_EQ(messagesAbout("consecutive poll failures"), 1);

    // A tunnel that is connecting skips the poll without counting it.
    vpn.setValue(VpnConnectionState::connecting);
    EXPECT_FALSE(poll1());
    EXPECT_EQ(poll->consecutiveFailures(), 5);
}

TEST_F(NotificationPollTest, SignOutRemovesTheAccountsStateAndNothingHoldsTheEmail) {
    addTicket(1, "Answered", "2026-01-01 08:00:00");
    addInvoice(3, "Overdue");
    api->billing(0).announcements = Json::array({Json{{"id", 5}, {"title", "Hi"}, {"announcement", "x"}, {"published", true}, {"parentId", 0}}});
    mirror();
    config.deltaOn = true;
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    addInvoice(4);
    mirror();
    EXPECT_TRUE(poll1());
    ASSERT_TRUE(stored("notif_feed_"));
    ASSERT_TRUE(stored("notif_delta_digest_tickets_"));
    drainEvents();
    for (const QString& k : env->kv.keys()) {
        EXPECT_FALSE(k.contains("example", Qt::CaseInsensitive)) << k.toStdString();
        EXPECT_FALSE(QString::fromStdString(env->kv.read(k)->dump()).contains("example", Qt::CaseInsensitive))
            << k.toStdString();
    }
    runTask(poll->stopForUser(kEmail));
    EXPECT_FALSE(poll->activeHash());
    EXPECT_TRUE(poll->feed().isEmpty());
    for (const char* prefix : {"notif_feed_", "notif_last_seen_ticket_reply_at_", "notif_last_seen_invoice_id_",
                               "notif_last_seen_invoice_overdue_set_", "notif_last_seen_announcement_id_",
                               "notif_last_seen_update_version_", "notif_delta_digest_tickets_", "notif_delta_digest_invoices_",
                               "notif_delta_digest_announcements_"})
        EXPECT_EQ(stored(prefix), std::nullopt) << prefix;
    for (const auto& b : telemetry.breadcrumbs) EXPECT_FALSE(b.data.dump().find("example") != std::string::npos) << b.message.toStdString();
}

// The release feed on a loopback stand-in: a platform with an installable asset (the Linux desktop
// has none) hears of a newer release once, also after a restart.
TEST_F(NotificationPollTest, ANewerReleaseIsAnnouncedOnceAndNeverWhereNoAssetQualifies) {
    FakeAccountServer feed;
    ASSERT_TRUE(feed.start());
    const QString path = QStringLiteral("/repos/quorbixvpn/quorbixnet/releases");
    Json releases = Json::array();
    feed.on(path, [&releases](const fake::RecordedRequest&) { return FakeResponse::json(releases); });
    auto http = std::make_shared<HttpClient>(HttpClientFactory::clientOptions(Clock::system(), 5000));
    std::unique_ptr<UpdateService> service;
    std::unique_ptr<UpdateNotificationSource> source;
    auto relaunch = [&](QStringList suffixes) {
        poll.reset();
        UpdateService::Deps d;
        d.clock = &env->clock;
        d.http = http;
        d.store = &env->kv;
        d.remote = &config;
        d.appVersion = "1.0.0";
        d.platform.assetSuffixes = std::move(suffixes);
        d.feedUrl = feed.origin() + path;
        service = std::make_unique<UpdateService>(d);
        source = std::make_unique<UpdateNotificationSource>(*service);
        updates = source.get();
        restartWith({});
    };
    const Json release2{{"tag_name", "v2.0.0"}, {"draft", false}, {"prerelease", false}, {"body", "Fixes"},
                        {"assets", Json::array({Json{{"name", "QuorbixNet-2.0.0.AppImage"},
                                                     {"browser_download_url", toStd(feed.origin() + "/dl/a")},
                                                     {"size", 10}}})}};

    relaunch({".AppImage"});
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    releases.push_back(release2);
    EXPECT_TRUE(poll1());
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, "Update available v2.0.0");
    EXPECT_EQ(notifier.shown[0].body, "Tap to install");
    EXPECT_EQ(NotificationPollService::decodeTapPayload(notifier.shown[0].payload),
              (NotificationTapEvent{NotificationCategory::appUpdates, QString("v2.0.0"), false}));
    EXPECT_EQ(stored("notif_last_seen_update_version_"), Json("v2.0.0"));
    ASSERT_EQ(poll->feed().size(), 1);
    EXPECT_EQ(poll->feed()[0].category, NotificationCategory::appUpdates);
    EXPECT_TRUE(poll1());
    relaunch({".AppImage"});  // the next run
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    EXPECT_TRUE(poll1());
    EXPECT_EQ(notifier.shown.size(), 1u);
    EXPECT_GE(feed.countTo(path), 4);

    // No installable asset: the release is never announced.
    runTask(poll->stopForUser(kEmail), kLongWatchdogMs);
    releases = Json::array();
    relaunch({});
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    releases.push_back(release2);
    EXPECT_TRUE(poll1());
    EXPECT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(stored("notif_last_seen_update_version_"), std::nullopt);
    poll.reset();
}

TEST(NotificationPollValues, JitterHashesAndPayloads) {
    const std::tuple<int, double, qint64> delays[] = {{300, 0.0, 270000}, {300, 1.0, 330000}, {300, 0.5, 300000},
                                                      {300, 7.0, 330000}, {300, -1.0, 270000}, {300, std::nan(""), 300000},
                                                      {0, 0.5, 1000}};
    for (const auto& [seconds, r, ms] : delays) EXPECT_EQ(NotificationPollService::computeJitteredPollDelay(seconds, r), ms);
    EXPECT_EQ(NotificationPollService::emailHash("  User@Example.TEST "), NotificationPollService::emailHash("user@example.test"));
    EXPECT_EQ(NotificationPollService::emailHash("user@example.test").size(), 40);

    using E = NotificationTapEvent;
    EXPECT_EQ(NotificationPollService::decodeTapPayload(R"({"category":"nope","targetId":"1.2","grouped":true})"),
              (E{NotificationCategory::appUpdates, QString("1.2"), true}));
    EXPECT_EQ(NotificationPollService::decodeTapPayload(R"({"targetId":"1"})"), std::nullopt);
    EXPECT_EQ(NotificationPollService::decodeTapPayload(R"([1])"), std::nullopt);
    EXPECT_EQ(NotificationPollService::decodeTapPayload(R"({"category":"invoices","targetId":"","grouped":"true"})"),
              (E{NotificationCategory::invoices, std::nullopt, false}));
    const E e{NotificationCategory::invoices, QString("9"), false};
    EXPECT_EQ(NotificationPollService::encodeTapPayload(e), R"({"category":"invoices","targetId":"9","grouped":false})");
}

TEST(NotificationPollValues, FeedDedupAndCaps) {
    auto item = [](NotificationCategory c, int target, int minute, bool grouped = false) {
        NotificationFeedItem e;
        e.category = c;
        e.targetId = QString::number(target);
        e.ts = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(minute * 60);
        e.grouped = grouped;
        return e;
    };
    using C = NotificationCategory;
    auto old = item(C::ticketReplies, 1, 1).copyWith(true);
    auto merged = NotificationPollService::dedupAndAppend({old}, {item(C::ticketReplies, 1, 5), item(C::ticketReplies, 1, 2)});
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].ts, item(C::ticketReplies, 1, 5).ts);
    EXPECT_FALSE(merged[0].read);
    EXPECT_EQ(NotificationPollService::dedupAndAppend({item(C::invoices, 1, 1)}, {item(C::invoices, 1, 1, true)}).size(), 2);

    QList<NotificationFeedItem> tickets;
    for (int i = 0; i < 25; ++i) tickets << item(C::ticketReplies, i, 100 - i);
    const auto trimmed = NotificationPollService::trimFeed(tickets);
    ASSERT_EQ(trimmed.size(), 20);
    EXPECT_EQ(trimmed.last().targetId, "19");
    QList<NotificationFeedItem> mixed;
    for (int i = 0; i < 83; ++i) mixed << item(C(i % 4), i, 1000 - i);
    EXPECT_EQ(NotificationPollService::trimFeed(mixed).size(), 80);

    Json stored = item(C::announcements, 5, 1).toJson();
    EXPECT_EQ(NotificationFeedItem::fromJson(stored).targetId, "5");
    stored["category"] = "weather";
    EXPECT_THROW(NotificationFeedItem::fromJson(stored), FormatError);
}

} // namespace
