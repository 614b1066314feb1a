// The account pages (support tickets, invoices, announcements) against the fake account API, the
// key-value store on disk, the notification poller's markers and the fake clock, with recording
// stand-ins for the desktop's file chooser, file opener and browser.
#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "app/view_context.h"
#include "components/dialogs/launch_announcement_dialog.h"
#include "exceptions/plain_exception.h"
#include "screens/announcements/announcements_controller.h"
#include "screens/invoices/invoice_detail_controller.h"
#include "screens/invoices/invoices_controller.h"
#include "screens/tickets/new_ticket_controller.h"
#include "screens/tickets/support_tickets_controller.h"
#include "screens/tickets/ticket_detail_controller.h"
#include "screens/tickets/ticket_support.h"
#include "services/account/notification_poll_service.h"
#include "services/platform/url_launcher.h"
#include "services/account/app_state_service.h"
#include "services/products/refresh_service.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/quorbix_vpn_consts.h"
#include "services/ui/snackbar_service.h"
#include "support/account_storage_env.h"
#include "support/memory_preferences.h"
#include "unit/services/account/account_api_harness.h"
#include "utils/server_html.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qn;
using namespace qn::test;
using fake::FakeAccountServer;
using fake::FakeBilling;
using fake::FakeResponse;

namespace {

// Requests to the fake server are scripted, counted and read back by endpoint, not by action. A
// count for the tickets endpoint therefore mixes list, detail, create and reply calls, and tests
// that care about one action filter the request bodies instead.
const QString kTickets = FakeAccountServer::addonEndpoint("tickets.php");
const QString kInvoices = FakeAccountServer::addonEndpoint("invoices.php");

// The scripted answer is not used up by a pick: it is returned again until a test replaces it. An
// empty optional stands for a chooser the user cancelled, which differs from an empty list of
// files.
class ScriptedPicker final : public FilePicker {
public:
    std::optional<QList<PickedFile>> next;
    Task<std::optional<QList<PickedFile>>> pickFiles(QStringList) override {
        std::optional<QList<PickedFile>> files = next;
        co_return files;
    }
};

// Both ways of handing over a file succeed, and each keeps its own list, so a test can tell
// whether a download was opened or merely shown in its folder.
class RecordingOpener final : public FileOpener {
public:
    QStringList opened;
    QStringList shownInFolder;
    Task<bool> openFile(QString path) override {
        opened << path;
        co_return true;
    }
    Task<bool> showInFolder(QString path) override {
        shownInFolder << path;
        co_return true;
    }
};

// The two answers are scripted apart: can decides what canLaunch reports, opens decides whether a
// launch succeeds. A failed launch is not added to launched, so asked is the trace left by an
// attempt that got past no browser.
class RecordingLauncher final : public UrlLauncher {
public:
    bool opens = true;
    bool can = true;
    std::function<void()> whileAsked;  // runs while the browser is asked for
    QList<QUrl> asked;
    QList<QUrl> launched;
    Task<bool> canLaunch(QUrl url) override {
        asked << url;
        // The hook runs after the address is recorded and before can is read, so a change it
        // makes, such as another language or another answer, already applies to the rest of the
        // same call.
        if (whileAsked) whileAsked();
        const bool answer = can;
        co_return answer;
    }
    Task<bool> launchExternal(QUrl url) override {
        if (opens) launched << url;
        const bool ok = opens;
        co_return ok;
    }
    Task<bool> launchPlatformDefault(QUrl url) override {
        if (opens) launched << url;
        const bool ok = opens;
        co_return ok;
    }
};

// A report with an address and an e-mail planted where the export redaction must find them.
class PlantedDiagnostics final : public SupportDiagnostics {
public:
    Task<Json> compose() override {
        Json report = Json::object();
        // One address is a whole value and the other sits inside a sentence, so redaction by field
        // alone would miss the second. The version further down is the control: it has to come
        // through, which shows that the report was redacted and not dropped.
        report["network"] = Json{{"currentIp", "203.0.113.7"}, {"note", "peer 198.51.100.23 refused"}};
        report["account"] = Json{{"contact", "someone@example.org"}};
        report["app"] = Json{{"version", "9.9.9"}};
        co_return report;
    }
};

// Runs the event loop until the condition holds (real-time watchdog).
bool waitUntil(const std::function<bool()>& done, int watchdogMs = kLongWatchdogMs) {
    // Real elapsed time is used because the fake clock moves when a test advances it, so a
    // watchdog on that clock would not fire while the loop spins.
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time limit on each pass, so a condition that became true
    // during the last event round still counts as success. Returning false leaves the failure to
    // the caller, which wraps the call in an assertion.
    while (!done()) {
        if (timer.elapsed() > watchdogMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The declared size is separate from the content, which stays four bytes. A test can thus offer a
// file of 20971521 bytes to the size limit without allocating it.
PickedFile png(const QString& name, qint64 size = 4) { return PickedFile{name, size, QByteArray("\x89PNG", 4)}; }

class AccountPages : public AccountApiTest {
protected:
    // The order matters: the storage environment supplies the clock and the store whose addresses
    // go into nearly everything after it, and the view comes last because it takes the finished
    // service bundle.
    void SetUp() override {
        AccountApiTest::SetUp();
        appLocalizationsQml()->setLocale(QStringLiteral("en"));
        env = std::make_unique<AccountStorageEnv>();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess, QStringList{"127.0.0.1"}, &env->clock);
        // The notifier starts with no settings at all. Giving it default settings before the
        // poller is initialized means the poller starts from loaded settings and not from the
        // empty state.
        settings.setValue(SavedSettings());
        poll = std::make_unique<NotificationPollService>();
        NotificationPollDeps deps;
        deps.clock = &env->clock;
        deps.store = env->safe.get();
        deps.settings = &settings;
        deps.vpnState = &vpn;
        deps.api = api->context();
        deps.notifier = &notifier;
        poll->setDependencies(deps);
        runTask(poll->initialize());
        snackbar = std::make_unique<SnackbarService>(env->clock);
        remote = std::make_unique<RemoteConfigService>(&prefs, nullptr, &env->clock);
        ViewServices services;
        services.clock = &env->clock;
        // The bundle copies raw pointers out of the unique_ptr members, so it can be built only
        // once the poller, the snackbar and the remote config exist. Taken earlier, it would carry
        // null pointers into the view.
        services.pages = pages();
        view = std::make_unique<ViewContext>(services);
    }
    // Teardown runs from users to what they use: the view holds pointers to the services, and the
    // services hold pointers to the clock and store inside env. Resetting env earlier would leave
    // them dangling while they are destroyed.
    void TearDown() override {
        view.reset();
        snackbar.reset();
        remote.reset();
        poll.reset();
        api.reset();
        env.reset();
        AccountApiTest::TearDown();
    }

    // Each call builds a new bundle over the same services, so controllers made in a test and the
    // fixture's view work on shared state. The arguments are a shared_ptr: what a navigation
    // writes there is what the test reads and what the next page receives.
    PagesServices pages() {
        PagesServices p;
        p.accountApi = api->context();
        p.poll = poll.get();
        p.remote = remote.get();
        p.snackbar = snackbar.get();
        p.clock = &env->clock;
        p.urls = &urls;
        p.picker = &picker;
        p.opener = &opener;
        p.diagnostics = &diagnostics;
        // The directory is named here but not created, so a test that finds files in it also shows
        // that the download code made the directory itself.
        p.attachmentDir = cache.path() + QStringLiteral("/quorbixnet/ticket-attachments");
        p.arguments = arguments;
        return p;
    }
    // The pointer is dereferenced unchecked, so the billing fake must already have an account for
    // kEmail when a test calls this.
    fake::FakeAccount& account() { return *api->billing().account(kEmail); }
    // Returns a reference into the account's list so that a test can set further fields in place.
    // Another append may move the elements, so a kept reference must not be used after a second
    // ticket is added.
    fake::FakeTicket& addTicket(qint64 id, const QString& status, const QString& subject = "Cannot connect") {
        fake::FakeTicket t;
        t.id = id;
        t.status = status;
        t.subject = subject;
        t.message = "<p>It drops</p>";
        account().tickets.append(t);
        return account().tickets.last();
    }
    // Collects the requests for one action in the order the server got them. A JSON body is taken
    // as it is; any other body is read as a form and rebuilt as an object of its plain fields.
    // Values from a form are therefore strings, and file parts are left out and must be counted
    // separately.
    QList<Json> ticketActions(const QString& action) {
        QList<Json> found;
        for (const auto& r : api->server().requestsTo(kTickets)) {
            std::optional<Json> body = r.json();
            if (!body) {
                body = Json::object();
                for (const auto& part : FakeBilling::parseForm(r))
                    if (!part.fileName) (*body)[part.name.toStdString()] = part.value.toStdString();
            }
            // A body without an action compares as an empty string and is passed over instead of
            // throwing.
            if (body->value("action", std::string()) == action.toStdString()) found << *body;
        }
        return found;
    }
    // Waits for a task that was started earlier through share() and left running while the test
    // drove the page or dialog the task depends on.
    template <typename T>
    void settle(const SharedFuture<T>& f) {
        waitFor(f, kLongWatchdogMs);
    }

    qn::test::TempDir cache;
    std::unique_ptr<AccountStorageEnv> env;
    std::unique_ptr<AccountApiHarness> api;
    MemoryPreferences prefs;
    // Starts empty and is filled in SetUp; the poller keeps its address, so the notifier has to
    // outlive it.
    ValueNotifier<std::optional<SavedSettings>, false> settings{std::nullopt};
    ValueNotifier<VpnConnectionState> vpn{VpnConnectionState::disconnected};
    // Swallows both the notifications and the tap handler, so nothing reaches a real desktop.
    // Tests inject taps through the poller's emitTap instead.
    class NoNotifier final : public LocalNotifier {
    public:
        Task<> show(qint64, QString, QString, QString) override { co_return; }
        void setTapHandler(std::function<void(const QString&)>) override {}
    } notifier;
    std::unique_ptr<NotificationPollService> poll;
    std::unique_ptr<SnackbarService> snackbar;
    std::unique_ptr<RemoteConfigService> remote;
    std::shared_ptr<PageArguments> arguments = std::make_shared<PageArguments>();
    ScriptedPicker picker;
    RecordingOpener opener;
    RecordingLauncher urls;
    PlantedDiagnostics diagnostics;
    std::unique_ptr<ViewContext> view;
};

// --- support tickets list

TEST_F(AccountPages, TicketRowsCarryTheirStatusWordsAndColours) {
    addTicket(1, "Open", "VPN drops");
    addTicket(2, "Answered", "Billing question");
    // The status arrives in lower case and is expected as "On Hold", so the shown words are
    // normalized and not copied from the server.
    addTicket(3, "on hold", "Slow in Tokyo");
    SupportTicketsController list;
    list.setPages(pages(), false);
    runLong(list.loadTickets());
    ASSERT_EQ(list.phase(), SupportTicketsController::Phase::Ready);
    const auto& rows = list.tickets()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].subject, "VPN drops");
    EXPECT_EQ(rows[0].statusText, "Open");
    EXPECT_EQ(rows[1].statusText, "Answered");
    EXPECT_EQ(rows[2].statusText, "On Hold");
    // Colours are compared with their neighbours and not with fixed values, so a changed palette
    // passes as long as these statuses stay distinguishable.
    EXPECT_NE(rows[0].statusColor, rows[1].statusColor);
    EXPECT_NE(rows[1].statusColor, rows[2].statusColor);
    EXPECT_TRUE(rows[0].subtitle.startsWith("Open · "));
}

TEST_F(AccountPages, TwoFailedFetchesHoldTheNextPullForFiveSecondsWithoutARequest) {
    addTicket(1, "Open");
    SupportTicketsController list;
    list.setPages(pages(), false);
    runLong(list.loadTickets());
    ASSERT_EQ(list.phase(), SupportTicketsController::Phase::Ready);

    // The scripted failure answers both the refresh and the retry after it. With the first
    // successful load that makes three requests, and the two failures in a row start the
    // cool-down.
    api->server().respond(kTickets, FakeResponse::json(Json{{"success", false}, {"message", "Server busy"}}, 500));
    runLong(list.refreshTickets());
    EXPECT_EQ(list.phase(), SupportTicketsController::Phase::Failed);
    runLong(list.loadTickets());  // the first failure has no cool-down: the retry fetches
    ASSERT_EQ(api->server().countTo(kTickets), 3);

    // The pull is refused before any request goes out: the count stays at 3 and the user reads the
    // remaining time instead.
    runLong(list.refreshTickets());
    EXPECT_EQ(api->server().countTo(kTickets), 3);
    EXPECT_EQ(snackbar->text(), "Too many refreshes. Try again in 5s.");
    // After 4001 of 5000 ms, 999 ms remain and are shown as 1s, so the wait is rounded up and
    // never reads 0s while the hold lasts. Hiding the old message first makes sure the text
    // checked next belongs to this attempt.
    env->clock.advance(4001);
    snackbar->hide();
    runLong(list.loadTickets());
    EXPECT_EQ(snackbar->text(), "Too many refreshes. Try again in 1s.");
    EXPECT_EQ(api->server().countTo(kTickets), 3);

    // The clock now stands 5001 ms after the hold began, just past its end, so this load goes out
    // as the fourth request. The scripted empty list hides ticket 1 and leads to Empty, a phase
    // separate from Failed.
    env->clock.advance(1000);
    api->server().respond(kTickets, FakeResponse::json(Json{{"success", true}, {"data", Json{{"tickets", Json::array()}}}}));
    runLong(list.loadTickets());
    EXPECT_EQ(api->server().countTo(kTickets), 4);
    EXPECT_EQ(list.phase(), SupportTicketsController::Phase::Empty);
}

TEST_F(AccountPages, AChangedCredentialsFailureWhoseSignOutCompletedLeavesNoCooldown) {
    SupportTicketsController list;
    list.setPages(pages(), false);
    runLong(list.loadTickets());
    const int before = api->server().countTo(kTickets);
    // The failures are fed in directly, without a server round trip, so the request count moves
    // only through the refreshes. Two ordinary failures would hold the refresh; here it still
    // fetches, because the second one reports a completed sign-out.
    list.recordTicketFetchFailure(std::make_exception_ptr(WHMCSException("errorNetworkError", "down", true)));
    list.recordTicketFetchFailure(std::make_exception_ptr(
        WHMCSException("loginCredentialsChanged", "Your login credentials have changed. Please log in again.", false, nullptr,
                       TicketCredentialTeardownResult::completed)));
    runLong(list.refreshTickets());
    EXPECT_EQ(api->server().countTo(kTickets), before + 1);

    // The same failure without a completed sign-out counts like any other.
    list.recordTicketFetchFailure(std::make_exception_ptr(WHMCSException("errorNetworkError", "down", true)));
    // The teardown result is left out this time, so the failure counts as the second in a row and
    // the refresh is held: the count stays where the previous refresh left it.
    list.recordTicketFetchFailure(std::make_exception_ptr(WHMCSException("loginCredentialsChanged", "changed", false)));
    runLong(list.refreshTickets());
    EXPECT_EQ(api->server().countTo(kTickets), before + 1);
}

TEST_F(AccountPages, OpeningTheListMarksTheRepliesItShowedAsSeen) {
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    // The time is set through the returned reference before the list loads, because the marker is
    // taken from the replies the list showed.
    addTicket(5, "Answered").lastReply = "2026-02-03 04:05:06";
    SupportTicketsController list;
    list.setPages(pages(), false);
    runLong(list.loadTickets());
    // Lets the work queued by the load run before the store is read; the marker may not be written
    // yet when the load itself finishes.
    drainEvents();
    const std::optional<Json> marker = env->stored(("notif_last_seen_ticket_reply_at_" + NotificationPollService::emailHash(kEmail)).toUtf8().constData());
    ASSERT_TRUE(marker);
    // The server's time carries no zone and is read as local time. Comparing two QDateTime values
    // compares instants, so the stored text may use milliseconds or another offset and still
    // match.
    const QDateTime local = QDateTime::fromString("2026-02-03T04:05:06", Qt::ISODate);
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(marker->get<std::string>()), Qt::ISODateWithMs), local);
}

// A tapped notification opens the page of its category with the tapped row marked; the list already
// on screen marks it again in place.
TEST_F(AccountPages, ANotificationTapOpensItsPageWithTheRowMarked) {
    Navigator& navigator = *view->navigator();
    struct Case {
        NotificationTapEvent tap;
        Navigator::Route page;
        std::optional<qint64> ticket;
        std::optional<qint64> invoice;
    };
    // An id marks a row only if it is a number and the tap's last flag is false: "17" with the
    // flag set and "x7" both open the list with nothing marked. The category picks which of the
    // two highlights is filled, and an app update tap leaves the user on Home.
    const Case cases[] = {
        {{NotificationCategory::ticketReplies, QStringLiteral("17"), false}, Navigator::Route::SupportTickets, 17, std::nullopt},
        {{NotificationCategory::ticketReplies, QStringLiteral("17"), true}, Navigator::Route::SupportTickets, std::nullopt, std::nullopt},
        {{NotificationCategory::ticketReplies, QStringLiteral("x7"), false}, Navigator::Route::SupportTickets, std::nullopt, std::nullopt},
        {{NotificationCategory::invoices, QStringLiteral("9"), false}, Navigator::Route::Invoices, std::nullopt, 9},
        {{NotificationCategory::announcements, std::nullopt, true}, Navigator::Route::Announcements, std::nullopt, std::nullopt},
        {{NotificationCategory::appUpdates, std::nullopt, false}, Navigator::Route::Home, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tap.toString().toStdString());
        // Going back to Home and clearing the arguments keeps a mark left by one case from passing
        // as the result of the next.
        navigator.resetTo(Navigator::Route::Home);
        *arguments = PageArguments{};
        poll->emitTap(c.tap);
        drainEvents();
        EXPECT_EQ(navigator.current(), c.page);
        EXPECT_EQ(arguments->highlightTicketId, c.ticket);
        EXPECT_EQ(arguments->highlightInvoiceId, c.invoice);
    }

    // The list shows: a second tap on the same ticket marks it again, without a second page.
    navigator.resetTo(Navigator::Route::Home);
    addTicket(17, "Answered");
    poll->emitTap({NotificationCategory::ticketReplies, QStringLiteral("17"), false});
    drainEvents();
    SupportTicketsController list;
    // With true as the second argument the list picks up the highlight waiting in the shared
    // arguments as soon as it gets its services. The mark is temporary: once 2000 ms have passed
    // the id reads 0, which stands for no marked row.
    list.setPages(pages(), true);
    EXPECT_EQ(list.highlightedTicketId(), 17);
    env->clock.advance(2000);
    EXPECT_EQ(list.highlightedTicketId(), 0);
    const int depth = navigator.depth();
    // No events are drained after this tap: the list already showing takes the mark within the
    // call, and the unchanged depth proves that no second page was pushed.
    poll->emitTap({NotificationCategory::ticketReplies, QStringLiteral("17"), false});
    EXPECT_EQ(list.highlightedTicketId(), 17);
    EXPECT_EQ(navigator.depth(), depth);
}

// --- ticket thread, reply, attachments

TEST_F(AccountPages, AReplyGoesTrimmedWithItsImageAndRedactedDiagnosticsThenTheListReloads) {
    // As the service stamps a ticket nobody answered: its last reply is its opening.
    addTicket(40, "Open").lastReply = "2026-02-01 10:00:00";
    SupportTicketsController list;
    list.setPages(pages(), false);
    list.setContext(view.get());
    runLong(list.loadTickets());
    // The task ends only when the ticket page closes, so it is shared and left running. Waiting
    // for it here would block until the watchdog, since the reply that closes the page is sent
    // further down.
    const SharedFuture<void> opened = share(list.openTicketTask(40));
    drainEvents();
    ASSERT_EQ(view->navigator()->current(), Navigator::Route::TicketDetail);

    TicketDetailController detail;
    detail.setPages(pages(), false);
    detail.setContext(view.get());
    // The id comes from the arguments the list filled in on opening, so the hand-over between the
    // two pages is tested along with the reply.
    detail.setTicketId(arguments->ticketId);
    ASSERT_EQ(detail.ticketId(), 40);
    runLong(detail.loadTicket());
    EXPECT_EQ(detail.phase(), TicketDetailController::Phase::Ready);
    EXPECT_FALSE(detail.hasReplies());
    EXPECT_EQ(detail.lastReplyText(), QString());  // no "Last Reply" beside "No replies yet"

    picker.next = QList<PickedFile>{png("screen.png")};
    runLong(detail.pickAttachmentsTask());
    detail.setReplyText("  hi  ");
    runLong(detail.submitReplyTask());
    // A sent reply closes the page, which lets the list's open task finish. Its reload has to be
    // over before the list requests are counted below.
    settle(opened);

    const QList<Json> replies = ticketActions("reply");
    ASSERT_EQ(replies.size(), 1);
    const QString message = QString::fromStdString(replies[0]["message"].get<std::string>());
    // The blanks around "hi" are gone, and the separator follows the trimmed text directly. The
    // block's heading is the mark by which the thread later splits it off again.
    EXPECT_TRUE(message.startsWith("hi\n\n---\nApp Diagnostics:\n")) << message.toStdString();
    EXPECT_TRUE(message.contains("9.9.9"));
    EXPECT_FALSE(message.contains("203.0.113.7"));
    EXPECT_FALSE(message.contains("198.51.100.23"));
    EXPECT_FALSE(message.contains("someone@example.org"));
    const auto requests = api->server().requestsTo(kTickets);
    // File parts are counted over the raw requests because ticketActions drops them. One part sent
    // and one attachment stored show that the image went out once and arrived.
    int files = 0;
    for (const auto& r : requests)
        for (const auto& part : FakeBilling::parseForm(r))
            if (part.fileName && part.name == "attachments") ++files;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(account().tickets[0].attachments.size(), 1);

    // Read back, the thread shows the reply's words; the diagnostics are folded apart, not inlined.
    runLong(detail.loadTicket());
    const auto& rows = detail.messages()->rows();
    // The opening post is row 0 and the reply row 1, so a ticket with one reply has two rows,
    // while hasReplies looks past the opening post.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(detail.hasReplies());
    EXPECT_FALSE(detail.lastReplyText().isEmpty());
    // The opening post came without a name: it is the user's own, not a blank author.
    EXPECT_EQ(rows[0].author, appLocalizationsQml()->catalogue().ticketAuthorYou());
    EXPECT_EQ(rows[1].author, "Client");
    EXPECT_TRUE(rows[1].html.startsWith("hi")) << rows[1].html.toStdString();
    EXPECT_FALSE(rows[1].html.contains("App Diagnostics")) << rows[1].html.toStdString();
    EXPECT_FALSE(rows[1].html.contains("9.9.9"));
    EXPECT_TRUE(rows[1].diagnostics.contains("9.9.9")) << rows[1].diagnostics.toStdString();
    EXPECT_TRUE(rows[0].diagnostics.isEmpty());

    // The ticket page was pushed straight onto the navigator's starting route here, without a list
    // page between them, so closing it returns to Bootstrap.
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::Bootstrap);
    EXPECT_EQ(ticketActions("list").size(), 2);  // the list reloaded after the page closed with true
    EXPECT_EQ(snackbar->text(), "Reply sent successfully!");
}

// Row 0 is the opening message, followed by the two replies. An empty or blank name counts as
// missing; the admin field then decides between the support team and the user. A real name is kept
// but cut, here from 500 characters to the page's limit.
TEST_F(AccountPages, AMessageWithoutANameIsTheUsersOrTheSupportTeamsAndALongNameIsCut) {
    WhmcsTicketDetail thread = WhmcsTicketDetail::fromJson(Json{
        {"ticketid", 7}, {"message", "help"}, {"name", ""},
        {"replies", {{"reply", Json::array({Json{{"replyid", 1}, {"name", " "}, {"message", "on it"}, {"admin", "Staff"}},
                                            Json{{"replyid", 2}, {"name", std::string(500, 'n')}, {"message", "thanks"}}})}}}});
    TicketDetailController detail;
    detail.previewDetail(thread);
    const auto& rows = detail.messages()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].author, appLocalizationsQml()->catalogue().ticketAuthorYou());
    EXPECT_EQ(rows[1].author, appLocalizationsQml()->catalogue().ticketAuthorSupport());
    EXPECT_EQ(rows[2].author.size(), TicketDetailController::kMaxAuthorLength);
}

TEST_F(AccountPages, ABlankReplyIsRefusedAndDiagnosticsOffSendsTheTextAlone) {
    addTicket(41, "Closed");
    TicketDetailController detail;
    detail.setPages(pages(), false);
    detail.setTicketId(41);
    runLong(detail.loadTicket());
    // A closed ticket cannot be closed again, yet it still takes a reply, as the rest of the test
    // shows.
    EXPECT_FALSE(detail.canClose());
    detail.setReplyText("   ");
    runLong(detail.submitReplyTask());
    EXPECT_EQ(snackbar->text(), "Please enter a reply before sending.");
    EXPECT_TRUE(ticketActions("reply").isEmpty());

    // Diagnostics are on unless switched off: the earlier reply test sent them without asking.
    // With them off the message is exactly the trimmed text, with no separator after it.
    detail.setIncludeDiagnostics(false);
    detail.setReplyText(" still broken ");
    runLong(detail.submitReplyTask());
    const QList<Json> replies = ticketActions("reply");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0]["message"], "still broken");
    // The reply box is emptied after a successful send, so the same text is not left there to be
    // sent twice.
    EXPECT_TRUE(detail.replyText().isEmpty());
}

TEST_F(AccountPages, DownloadedFilesLandPrivatelyUnderSafeNamesAndOnlyViewableKindsAreOpened) {
    fake::FakeTicket& t = addTicket(40, "Open");
    t.attachments.append(Json{{"type", "ticket"}, {"relatedId", 0}, {"index", 2}, {"filename", "../../etc/passwd"}, {"data", "cm7bhQm1DeV1UT=="}});
    t.attachments.append(Json{{"type", "ticket"}, {"relatedId", 0}, {"index", 3}, {"filename", "a.PNG"}, {"data", "iVBORw=="}});
    TicketDetailController detail;
    detail.setPages(pages(), false);
    detail.setTicketId(40);
    runLong(detail.loadTicket());
    // The page addresses an attachment by type, ticket id and index; the name is only used to
    // build the local file name. Index 2 becomes "attachment_2" in the path checked below.
    WhmcsTicketAttachmentMeta passwd{"../../etc/passwd", 2, "ticket", 40};
    WhmcsTicketAttachmentMeta image{"a.PNG", 3, "ticket", 40};
    // The fake files its uploads under related id 0; the page asks with the ticket's id.
    t.attachments[0]["relatedId"] = 40;
    t.attachments[1]["relatedId"] = 40;
    runLong(detail.openAttachmentTask(passwd));
    runLong(detail.openAttachmentTask(image));

    const QString dir = pages().attachmentDir;
    // The folders in the server's name are dropped, and a name without an extension gets .bin,
    // which is not among the kinds that are opened. The file is therefore shown in its folder,
    // while a.PNG is opened under a lower-case extension.
    const QString written = dir + "/ticket_40_attachment_2_passwd.bin";
    ASSERT_TRUE(QFileInfo::exists(written));
    struct stat fileStat {};
    struct stat dirStat {};
    ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &fileStat), 0);
    ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &dirStat), 0);
    // The mask leaves only the permission bits of the mode: the owner may read and write the file
    // and enter the directory, and nobody else has access to either.
    EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
    EXPECT_EQ(dirStat.st_mode & 0777, 0700u);
    EXPECT_EQ(opener.opened, QStringList{dir + "/ticket_40_attachment_3_a.png"});
    EXPECT_EQ(opener.shownInFolder, QStringList{written});
    // Joined unchanged to the attachment directory, "../../etc/passwd" would climb two levels and
    // land at this path inside the cache.
    EXPECT_FALSE(QFileInfo::exists(cache.path() + "/etc/passwd"));

    // A name longer than a file system takes is cut, its extension kept, and the file lands.
    t.attachments.append(Json{{"type", "ticket"}, {"relatedId", 40}, {"index", 4}, {"filename", std::string(600, 'n') + ".Png"},
                              {"data", "iVBORw=="}});
    runLong(detail.openAttachmentTask(WhmcsTicketAttachmentMeta{QString(600, 'n') + ".Png", 4, "ticket", 40}));
    ASSERT_EQ(opener.opened.size(), 2) << snackbar->text().toStdString();
    const QString longName = QFileInfo(opener.opened[1]).fileName();
    // The whole name is cut to 255, the prefix with ticket and index included. The cut takes
    // characters from the middle part, so the prefix keeps files apart and the extension still
    // decides how the file is opened.
    EXPECT_EQ(longName.size(), 255);
    EXPECT_TRUE(longName.startsWith("ticket_40_attachment_4_nnnn"));
    EXPECT_TRUE(longName.endsWith("n.png"));
    QFile landed(opener.opened[1]);
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), QByteArray::fromBase64("iVBORw=="));
}

// A FIFO (or anything but a regular file) put where an attachment lands is refused at once: with a
// reader waiting it would take the bytes, without one the open would block the window.
TEST(TicketAttachmentFiles, AFifoAtTheDownloadPathIsRefusedWithoutBlocking) {
    TempDir dir;
    const QString path = dir.path() + "/ticket_1_attachment_0_a.png";
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    // The reader has to be opened non-blocking, since a plain read-only open of a FIFO waits for a
    // writer. With a reader present a write-only open would succeed, so this first half covers the
    // case where bytes could leak.
    const int reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_THROW(tickets::writeAttachmentFile(dir.path(), "ticket_1_attachment_0_a.png", "\x89PNG"), PlainException);
    char buffer[8];
    // A read gives 0 when no writer holds the FIFO and -1 when one does but has sent nothing; a
    // positive count would mean that bytes got through.
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);  // nothing reached the reader
    ::close(reader);
    // The reader is closed by now, so an ordinary open for writing would wait for a new one. The
    // call has to throw instead of hanging the test.
    EXPECT_THROW(tickets::writeAttachmentFile(dir.path(), "ticket_1_attachment_0_a.png", "\x89PNG"), PlainException);
    struct stat st {};
    // lstat looks at the entry itself without following a link, and shows that the refused FIFO
    // was neither replaced nor deleted.
    ASSERT_EQ(::lstat(native.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // A regular file is written as before.
    EXPECT_EQ(tickets::writeAttachmentFile(dir.path(), "b.png", "\x89PNG"), dir.path() + "/b.png");
}

TEST(TicketAttachmentNames, ServerNamesBecomeSafeLocalNames) {
    struct Case {
        const char* server;
        const char* expected;
    };
    // Both slash kinds end a folder part, a run of unsuitable characters becomes one underscore,
    // and names with nothing left fall back to "attachment". A leading dot does not start an
    // extension, so ".htaccess" gets .bin. Extensions are lowered and cut to 12 characters.
    // "evil_.sh" keeps its ending, because opening is decided separately by isSafeToOpen.
    const Case cases[] = {
        {"../../etc/passwd", "ticket_40_attachment_2_passwd.bin"},
        {".htaccess", "ticket_40_attachment_2_.htaccess.bin"},
        {"..", "ticket_40_attachment_2_attachment.bin"},
        {"   ", "ticket_40_attachment_2_attachment.bin"},
        {"\u00e9\u00e8\u00ea.png", "ticket_40_attachment_2__.png"},
        {"C:\\Users\\me\\shot one.JPG", "ticket_40_attachment_2_shot_one.jpg"},
        {"x.abcdefghijklmnopqrst", "ticket_40_attachment_2_x.abcdefghijkl"},
        {"evil\n.sh", "ticket_40_attachment_2_evil_.sh"},
    };
    // Cut to what a file system takes, the extension kept.
    const QString cut = tickets::safeTicketAttachmentFileName(QString(600, 'a') + ".jpeg", 2, 40);
    // The prefix "ticket_40_attachment_2_" takes 23 characters and ".jpeg" takes 5, so 227 of the
    // 600 letters remain and the total is 255.
    EXPECT_EQ(cut, "ticket_40_attachment_2_" + QString(255 - 23 - 5, 'a') + ".jpeg");
    for (const Case& c : cases)
        EXPECT_EQ(tickets::safeTicketAttachmentFileName(QString::fromUtf8(c.server), 2, 40), QString::fromLatin1(c.expected)) << c.server;
    EXPECT_EQ(tickets::safeTicketAttachmentFileName("holiday/Photo 1.JPG", 0, 57), "ticket_57_attachment_0_Photo_1.jpg");
}

TEST(TicketAttachmentNames, OnlyImagesPdfAndTextAreHandedToAnApplication) {
    for (const char* name : {"x.png", "x.jpg", "x.pdf", "x.txt"}) EXPECT_TRUE(tickets::isSafeToOpen(name)) << name;
    // Anything not on the short list of kinds is refused, html and scripts included. A bare "png"
    // has no dot and thus no extension, so it is refused as well.
    for (const char* name : {"x.bin", "x.desktop", "x.sh", "x.html", "x.exe", "png"}) EXPECT_FALSE(tickets::isSafeToOpen(name)) << name;
}

TEST_F(AccountPages, APickIsAllOrNothingWithTheFirstOffendingFileNamed) {
    NewTicketController form;
    form.setPages(pages(), false);
    picker.next = QList<PickedFile>{png("c.jpg")};
    runLong(form.pickAttachmentsTask());
    // A valid pick replaces the earlier one instead of adding to it: c.jpg is gone afterwards. The
    // extension is compared without regard to case, but the name is shown as the user wrote it.
    picker.next = QList<PickedFile>{png("a.png"), png("b.GIF")};
    runLong(form.pickAttachmentsTask());
    EXPECT_EQ(form.attachmentNames(), (QStringList{"a.png", "b.GIF"}));

    struct Case {
        QList<PickedFile> files;
        const char* notice;
    };
    // One bad file refuses the whole pick, even with good files on both sides of it, and the names
    // already chosen stay. 20971521 bytes is one more than 20 * 1024 * 1024.
    const Case refused[] = {
        {{png("a.png"), png("notes.pdf"), png("b.png")}, "notes.pdf is not a supported image format. Use jpg, jpeg, png, gif."},
        {{png("photo")}, "photo is not a supported image format. Use jpg, jpeg, png, gif."},
        {{png("big.png", 20971521)}, "big.png exceeds the maximum size of 20 MB."},
    };
    for (const Case& c : refused) {
        // Without this the notice of the previous case would still be showing and could satisfy
        // the check of this one.
        snackbar->hide();
        env->clock.advance(3000);
        picker.next = c.files;
        runLong(form.pickAttachmentsTask());
        EXPECT_EQ(snackbar->text(), c.notice);
        EXPECT_EQ(form.attachmentNames(), (QStringList{"a.png", "b.GIF"}));
    }
    // Exactly 20 MB is still accepted, so the limit is inclusive.
    picker.next = QList<PickedFile>{png("edge.Jpeg", 20971520)};
    runLong(form.pickAttachmentsTask());
    EXPECT_EQ(form.attachmentNames(), QStringList{"edge.Jpeg"});
    // Cancelling is not the same as picking nothing: the earlier choice stays attached.
    picker.next = std::nullopt;  // cancelled
    runLong(form.pickAttachmentsTask());
    EXPECT_EQ(form.attachmentNames(), QStringList{"edge.Jpeg"});
}

TEST(TicketAttachmentSizes, SizesReadInKilobytesAndMegabytesRounded) {
    // The unit is chosen from the exact byte count and the number rounded afterwards. So 1048575
    // bytes, just under a megabyte, read "1024 KB", and one byte more reads "1.0 MB". Zero and
    // values from 100 up carry no decimal.
    const std::pair<qint64, const char*> cases[] = {{0, "0 KB"},        {512, "0.5 KB"},     {102400, "100 KB"},
                                                    {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {104857600, "100 MB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(tickets::formatAttachmentSize(bytes), text) << bytes;
}

// --- new ticket

TEST_F(AccountPages, ANewTicketGoesToThePreselectedLastDepartmentWithMediumPriority) {
    // Three departments, so that preselecting the last one cannot be mistaken for the first or for
    // a lone choice. Index and name lists run in parallel, which is why the name is looked up by
    // the selected index.
    api->billing().departments = Json::array({Json{{"id", 11}, {"name", "A"}}, Json{{"id", 12}, {"name", "B"}}, Json{{"id", 13}, {"name", "C"}}});
    NewTicketController form;
    form.setPages(pages(), false);
    runLong(form.loadDepartmentsTask());
    ASSERT_EQ(form.phase(), NewTicketController::Phase::Form);
    EXPECT_EQ(form.departmentNames().value(form.departmentIndex()), "C");

    // The quick checklist ticks only what the form holds: a department, no subject yet (blanks
    // do not count), the message, no attachment.
    form.setSubject("   ");
    EXPECT_EQ(form.checklist(), (QList<bool>{true, false, false, false}));
    form.setMessage("  It drops every hour  ");
    EXPECT_EQ(form.checklist(), (QList<bool>{true, false, true, false}));
    form.setIncludeDiagnostics(false);
    runLong(form.submitTask());
    EXPECT_EQ(form.subjectError(), "Subject is required.");
    // The blank subject is caught in the form itself, so no create request reaches the server.
    EXPECT_TRUE(ticketActions("create").isEmpty());

    form.setSubject("  Drops  ");
    runLong(form.submitTask());
    const QList<Json> created = ticketActions("create");
    ASSERT_EQ(created.size(), 1);
    // The id may arrive as a number or, from a form body, as a string. Dumping it and removing the
    // quotes gives 13 in both cases.
    EXPECT_EQ(QString::fromStdString(created[0]["deptid"].dump()).remove('"'), "13");
    EXPECT_EQ(created[0]["priority"], "Medium");
    EXPECT_EQ(created[0]["subject"], "Drops");
    EXPECT_EQ(created[0]["message"], "It drops every hour");
    EXPECT_EQ(snackbar->text(), "Ticket created successfully!");

    // The assist column depends on the width alone: 768 is the first width that has room for it.
    EXPECT_FALSE(form.showsAssistColumn(767));
    EXPECT_TRUE(form.showsAssistColumn(768));
}

TEST_F(AccountPages, DepartmentsThatCannotBeFetchedShowTheErrorView) {
    // The failing answer has to lead to the error view; a form without departments would let the
    // user write a ticket that has nowhere to go.
    api->server().respond(kTickets, FakeResponse::json(Json{{"success", false}, {"message", "Server busy"}}, 500));
    NewTicketController form;
    form.setPages(pages(), false);
    runLong(form.loadDepartmentsTask());
    EXPECT_EQ(form.phase(), NewTicketController::Phase::Failed);
    EXPECT_FALSE(form.errorText().isEmpty());
}

// --- invoices

Json invoiceRow(qint64 id, const char* status, std::optional<QDateTime> due = std::nullopt, std::optional<QDateTime> paid = std::nullopt) {
    Json row{{"id", id}, {"status", status}, {"total", "9.50"}, {"currencyPrefix", "$"}, {"date", "2026-01-02 10:00:00"}};
    // The date keys are written only when given, so an invoice without a due date lacks the key
    // altogether. Times are converted to UTC and written without a zone.
    if (due) row["dueDate"] = due->toUTC().toString("yyyy-MM-dd HH:mm:ss").toStdString();
    if (paid) row["datePaid"] = paid->toUTC().toString("yyyy-MM-dd HH:mm:ss").toStdString();
    return row;
}

TEST_F(AccountPages, InvoicesSortMostUrgentFirst) {
    const QDateTime now = QDateTime::currentDateTime();
    account().invoices = Json::array({invoiceRow(1, "Overdue", now.addDays(-3)), invoiceRow(2, "Unpaid", now.addDays(10)),
                                      invoiceRow(3, "Unpaid", now.addDays(3)), invoiceRow(4, "Paid", std::nullopt, now.addDays(-1)),
                                      invoiceRow(5, "Paid", std::nullopt, now.addMonths(-1)), invoiceRow(6, "Unpaid")});
    InvoicesController list;
    list.setPages(pages(), false);
    runLong(list.loadInvoices({}));
    QList<qint64> order;
    for (const auto& r : list.invoices()->rows()) order << r.id;
    // Unpaid invoices lead, the nearest due date first: 3 in three days, 2 in ten, then 6 without
    // a date. The overdue one follows, and paid ones close the list with the latest payment first,
    // 4 before 5.
    EXPECT_EQ(order, (QList<qint64>{3, 2, 6, 1, 4, 5}));
}

TEST_F(AccountPages, InvoicePagesFiltersAndTheSeenMarker) {
    runTask(poll->startForUser(kEmail), kLongWatchdogMs);
    Json rows = Json::array();
    for (qint64 id = 1; id <= 30; ++id) rows.push_back(invoiceRow(id, id == 7 ? "Overdue" : "Paid"));
    account().invoices = rows;
    InvoicesController list;
    list.setPages(pages(), false);
    runLong(list.loadInvoices({}));
    drainEvents();
    ASSERT_EQ(list.invoices()->rowCount(), 25);
    EXPECT_TRUE(list.hasMore());
    const std::string hash = NotificationPollService::emailHash(kEmail).toStdString();
    // The first page holds ids 1 to 25, and the marker stops at the highest of them. Invoices 26
    // to 30 exist but have not been shown, so they must not count as seen.
    EXPECT_EQ(env->stored(("notif_last_seen_invoice_id_" + hash).c_str()), Json(25));

    // Near the end: page 2 is asked for once, however many scroll events arrive meanwhile.
    const int before = api->server().countTo(kInvoices);
    // The three calls run without returning to the event loop. The first starts the request and
    // the others meet a load in progress, which they must not repeat.
    list.scrolled(300);
    list.scrolled(100);
    list.scrolled(0);
    // loadingMore has to be set within scrolled itself; if it were set later, this wait would end
    // before the load had begun.
    ASSERT_TRUE(waitUntil([&list] { return !list.loadingMore(); }));
    EXPECT_EQ(api->server().countTo(kInvoices), before + 1);
    EXPECT_EQ(list.invoices()->rowCount(), 30);
    EXPECT_FALSE(list.hasMore());

    // "Paid" loads once; "All" again comes from what it showed last, without a request.
    list.selectFilter(2);
    // Ready alone could still describe the old list. Fewer than 30 rows rules out the complete
    // "All" list, and the check for rows rules out a list that was just cleared.
    ASSERT_TRUE(waitUntil([&list] { return list.phase() == InvoicesController::Phase::Ready && !list.invoices()->rows().isEmpty() &&
                                           list.invoices()->rows().size() < 30; }));
    const int afterPaid = api->server().countTo(kInvoices);
    EXPECT_EQ(afterPaid, before + 2);
    list.selectFilter(0);
    // Checked with no event processing in between, so the rows must come from memory. All 30 are
    // back, the second page included, and not just the first 25.
    EXPECT_EQ(api->server().countTo(kInvoices), afterPaid);
    EXPECT_EQ(list.invoices()->rowCount(), 30);
}

// --- server strings of any length

// A server string reaches a page cut to a line (a note to a paragraph) before it is laid out: a
// title of two million characters froze the window in text layout.
TEST_F(AccountPages, LongServerStringsReachThePagesCutBeforeLayout) {
    const QString huge(200'000, QChar('T'));
    // The result must fill the bound exactly, with the ellipsis counted in, and start with the
    // original text. A string that was emptied or cut far too short fails as well.
    const auto cut = [](const QString& shown, qsizetype bound = kServerLineMax) {
        return shown.size() == bound && shown.endsWith(QChar(0x2026)) && shown.startsWith("TTT");
    };
    api->billing().announcements = Json::array({Json{{"id", 1}, {"title", toStd(huge)}, {"announcement", "<p>x</p>"},
                                                     {"dateCreated", "2026-01-01 10:00:00"}, {"published", true},
                                                     {"language", "default"}, {"parentId", 0}}});
    AnnouncementsController announcements;
    announcements.setPages(pages(), false);
    runLong(announcements.loadAnnouncements());
    ASSERT_EQ(announcements.announcements()->rows().size(), 1);
    EXPECT_TRUE(cut(announcements.announcements()->rows()[0].title));
    LaunchAnnouncementDialog launch;
    launch.preview(huge, "<p>x</p>");
    EXPECT_TRUE(cut(launch.title()));

    fake::FakeTicket& t = addTicket(5, "Open", huge);
    t.name = huge;
    t.deptName = huge;
    t.replies = Json::array({Json{{"replyid", 501}, {"name", toStd(huge)}, {"message", "hi"}, {"date", "2025-03-02 09:00:00"}, {"admin", "1"}}});
    SupportTicketsController list;
    list.setPages(pages(), false);
    runLong(list.loadTickets());
    ASSERT_EQ(list.tickets()->rows().size(), 1);
    EXPECT_TRUE(cut(list.tickets()->rows()[0].subject));
    TicketDetailController detail;
    detail.setPages(pages(), false);
    detail.setTicketId(5);
    runLong(detail.loadTicket());
    EXPECT_TRUE(cut(detail.subject()));
    EXPECT_TRUE(cut(detail.departmentName()));
    const auto* thread = detail.messages();
    ASSERT_EQ(thread->rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString author = thread->data(thread->index(i), TicketMessageModel::AuthorRole).toString();
        // Authors are checked against an upper bound and not an exact length, because the ticket
        // page has its own smaller or equal limit for them.
        EXPECT_LE(author.size(), kServerLineMax) << i;
        EXPECT_TRUE(author.startsWith("TTT") && author.endsWith(QChar(0x2026))) << i;
    }

    api->billing().departments = Json::array({Json{{"id", 11}, {"name", toStd(huge)}}});
    NewTicketController form;
    form.setPages(pages(), false);
    runLong(form.loadDepartmentsTask());
    ASSERT_EQ(form.departmentNames().size(), 1);
    EXPECT_TRUE(cut(form.departmentNames()[0]));

    Json invoice = invoiceRow(117, "Unpaid");
    invoice["notes"] = toStd(huge);
    invoice["lineitems"] = Json::array({Json{{"description", toStd(huge)}, {"amount", "9.50"}, {"taxed", 0}}});
    account().invoices = Json::array({invoice});
    InvoiceDetailController bill;
    bill.setPages(pages(), false);
    WhmcsInvoiceSummary summary;
    summary.id = 117;
    // The long number travels in the summary, as it would from the invoice list, while the long
    // notes and line item come with the detail loaded afterwards. Both ways into the page are
    // covered.
    summary.number = huge;
    bill.setInvoice(summary);
    runLong(bill.loadDetail());
    EXPECT_TRUE(cut(bill.notes(), kServerParagraphMax));
    ASSERT_EQ(bill.lineItems()->rows().size(), 1);
    EXPECT_TRUE(cut(bill.lineItems()->rows()[0].title));
    // The title is bounded on its own, since it is not just the server's string.
    EXPECT_LE(bill.title().size(), 65);

    // A refusal worded by the service reaches the message line cut as well.
    snackbar->showError(huge);
    EXPECT_TRUE(cut(snackbar->text(), SnackbarService::kSnackbarMaxText));
}

// --- paying

TEST_F(AccountPages, OnlyASignOnLinkToTheBillingHostOverHttpsIsOpened) {
    account().invoices = Json::array({invoiceRow(117, "Unpaid")});
    // The plain address serves twice: its host is the one a sign-on link must match, and it is the
    // address expected whenever the link is turned down.
    const QString plain = remote->getInvoiceUrl("117");
    const QString host = QUrl(plain).host();
    struct Case {
        QString link;
        QString opened;
    };
    // A link has to match in both scheme and host. The http link fails on the scheme alone, the
    // third on the host alone, and the last has no host at all. A refused link does not stop the
    // payment: the plain address opens instead.
    const Case cases[] = {
        {"https://" + host + "/viewinvoice.php?id=117&sso=abc", "https://" + host + "/viewinvoice.php?id=117&sso=abc"},
        {"http://" + host + "/viewinvoice.php?id=117&sso=abc", plain},
        {"https://billing.attacker.test/viewinvoice.php?id=117", plain},
        {"javascript:alert(1)", plain},
    };
    for (const Case& c : cases) {
        api->server().respond(kInvoices, FakeResponse::json(Json{{"success", true}, {"data", Json{{"redirectUrl", c.link.toStdString()}}}}));
        // The launcher is shared by the cases, so its list is cleared to make the single launch
        // expected below belong to this link.
        urls.launched.clear();
        InvoiceDetailController detail;
        detail.setPages(pages(), false);
        WhmcsInvoiceSummary row;
        row.id = 117;
        detail.setInvoice(row);
        runLong(detail.openPaymentPortalTask(false));
        ASSERT_EQ(urls.launched.size(), 1) << c.link.toStdString();
        EXPECT_EQ(urls.launched[0].toString(), c.opened) << c.link.toStdString();
    }
}

TEST_F(AccountPages, WhenNoBrowserOpensThePortalTheUserHearsWhatToDo) {
    // canLaunch still says yes, so both attempts get as far as launching and fail there. The
    // refusal by canLaunch itself is the subject of the next test.
    urls.opens = false;
    InvoiceDetailController detail;
    detail.setPages(pages(), false);
    WhmcsInvoiceSummary row;
    row.id = 117;
    row.number = "117";
    detail.setInvoice(row);
    account().invoices = Json::array({invoiceRow(117, "Unpaid")});
    runLong(detail.openPaymentPortalTask(false));
    // The browser is what is missing, not the network.
    EXPECT_EQ(snackbar->text(), appLocalizationsQml()->catalogue().paymentPageNoBrowser());
    EXPECT_TRUE(snackbar->text().contains("web browser")) << snackbar->text().toStdString();
    // The second attempt went to the plain address, without another sign-on link.
    int links = 0;
    for (const auto& r : api->server().requestsTo(kInvoices))
        if (r.json() && r.json()->value("action", std::string()) == "sso_link") ++links;
    EXPECT_EQ(links, 1);
    // asked is used because a failed launch leaves nothing in launched.
    EXPECT_EQ(urls.asked.last().toString(), remote->getInvoiceUrl("117"));
}

// The language changes while the browser is asked for: the portal's failure is told in the
// language shown by then.
TEST_F(AccountPages, APortalFailureAfterALanguageSwitchIsToldInTheNewLanguage) {
    // A destructor puts the language back even when a failed assertion leaves the test early; the
    // localization object is shared beyond this test.
    struct Restore {
        ~Restore() { appLocalizationsQml()->setLocale(QStringLiteral("en")); }
    } restore;
    account().invoices = Json::array({invoiceRow(117, "Unpaid")});
    urls.can = false;
    // The switch happens inside canLaunch, after the task has started, so a message text fetched
    // before asking for the browser would come out in English.
    urls.whileAsked = [] { appLocalizationsQml()->setLocale(QStringLiteral("ar")); };
    InvoiceDetailController detail;
    detail.setPages(pages(), false);
    WhmcsInvoiceSummary row;
    row.id = 117;
    detail.setInvoice(row);
    runLong(detail.openPaymentPortalTask(false));
    // When canLaunch refuses, there is no second attempt with the plain address, unlike after a
    // failed launch.
    ASSERT_EQ(urls.asked.size(), 1);
    const QString ar = lookupAppLocalizations(QStringView(u"ar"))->cannotOpenUrlBrowserUnavailable();
    // If both catalogues held the same text, the last check would pass in either language and
    // prove nothing.
    ASSERT_NE(ar, lookupAppLocalizations(QStringView(u"en"))->cannotOpenUrlBrowserUnavailable());
    EXPECT_EQ(snackbar->text(), ar);
}

// --- announcements

Json version(qint64 id, const char* language, qint64 parent, const char* date, bool published = true) {
    // An original has parent 0 and a translation names the id of its original, as 11 does for 10
    // below. The title carries the id, so a test can tell which version was shown.
    return Json{{"id", id},        {"title", toStd(QStringLiteral("Title %1").arg(id))},
                {"announcement", "<p>Body <a href=\"https://example.test/x\">more</a></p>"},
                {"dateCreated", date}, {"published", published}, {"language", language}, {"parentId", parent}};
}

TEST_F(AccountPages, AnnouncementsShowTheUsersLanguageAndOnlyPublishedVersions) {
    appLocalizationsQml()->setLocale(QStringLiteral("ja"));
    // The language is kept in two places, the interface locale and this constant, and the test
    // sets both so that they agree.
    QuorbixVPNConsts::lang() = QStringLiteral("ja");
    api->billing().announcements = Json::array({version(10, "default", 0, "2026-01-01 10:00:00"), version(11, "japanese", 10, "2026-01-01 10:00:00"),
                                                version(20, "default", 0, "2026-01-05 10:00:00", false)});
    AnnouncementsController page;
    page.setPages(pages(), false);
    runLong(page.loadAnnouncements());
    // The language is restored before the assertions, since a failed ASSERT returns at once and
    // would leave Japanese set for later tests.
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    QuorbixVPNConsts::lang() = QStringLiteral("en");
    ASSERT_EQ(page.phase(), AnnouncementsController::Phase::Ready);
    // The translation takes the place of its original, so the two versions make one row, and the
    // unpublished announcement adds none.
    ASSERT_EQ(page.announcements()->rows().size(), 1);
    EXPECT_EQ(page.announcements()->rows()[0].title, "Title 11");
}

TEST_F(AccountPages, AnnouncementDatesReadRelativeThenAsCalendarDates) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The text has whole seconds and local time, so it loses up to 999 ms against now. The extra
    // minute in the three-day case keeps that age clear of the boundary.
    auto ago = [now](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(now - ms).toString("yyyy-MM-dd HH:mm:ss"); };
    EXPECT_EQ(announcementDateText(ago(3600000), now), "Today");
    EXPECT_EQ(announcementDateText(ago(30 * 3600000LL), now), "Yesterday");
    EXPECT_EQ(announcementDateText(ago(3 * 86400000LL + 60000), now), "3 days ago");
    // Text that is not a date is shown as it came instead of being replaced by a blank.
    EXPECT_EQ(announcementDateText("not a date", now), "not a date");
    EXPECT_EQ(announcementDateText("2001-02-03 04:05:06", now), "2/3/2001");
}

TEST_F(AccountPages, OnlyWebLinksWithAHostAreOpenedFromServerHtml) {
    AnnouncementsController page;
    page.setPages(pages(), false);
    // The list covers wrong schemes, an address without a scheme, an https address without a host
    // and an empty one. Each must be refused by the return value and also leave the launcher
    // untouched.
    for (const char* link : {"javascript:alert(1)", "mailto:help@example.test", "/relative/path", "file:///etc/passwd", "https://", ""})
        EXPECT_FALSE(runLong(page.openServerLink(link))) << link;
    EXPECT_TRUE(urls.launched.isEmpty());
    EXPECT_TRUE(runLong(page.openServerLink("https://example.test/news")));
    EXPECT_EQ(urls.launched, QList<QUrl>{QUrl("https://example.test/news")});
}

TEST_F(AccountPages, TheLaunchDialogShowsTheLatestPublishedAnnouncementWhenDue) {
    api->billing().announcements = Json::array({version(30, "default", 0, "2026-01-05 10:00:00")});
    LaunchAnnouncementDialog dialog;
    dialog.setServices(pages());
    // The check does not finish until the dialog is closed, so it is shared and the test goes on
    // to act as the user.
    const SharedFuture<void> shown = share(dialog.checkNotifications());
    // The loop is bounded, so a dialog that never opens fails at the assertion below instead of
    // hanging.
    for (int i = 0; i < 200 && !dialog.isOpen(); ++i) drainEvents();
    ASSERT_TRUE(dialog.isOpen());
    EXPECT_EQ(dialog.title(), "Title 30");
    EXPECT_TRUE(dialog.html().contains("<a href=\"https://example.test/x\">"));
    dialog.close();
    settle(shown);

    api->billing().announcements = Json::array({version(31, "default", 0, "2026-01-06 10:00:00", false)});
    // With nothing published the check ends by itself. Had a dialog opened, this call would wait
    // for someone to close it.
    runLong(dialog.checkNotifications());
    EXPECT_FALSE(dialog.isOpen());
}

// The launch check of the refresh service over the settings' schedule (daily by default) and this
// dialog: due, the announcement is shown and the check recorded once it is closed; checked again the
// same day, nothing is asked of the server; a home screen that went away gets nothing.
class DialogLaunchView final : public LaunchAnnouncementView {
public:
    // Only a reference is kept, so the dialog must outlive the view. In the initializer the inner
    // name is the parameter and the outer one the member.
    explicit DialogLaunchView(LaunchAnnouncementDialog& dialog) : dialog(dialog) {}
    bool isMounted() const override { return mounted; }
    Task<> checkNotifications() override { return dialog.checkNotifications(); }
    LaunchAnnouncementDialog& dialog;
    bool mounted = true;
};

TEST_F(AccountPages, TheLaunchCheckShowsADueAnnouncementAndRecordsItOnlyWhenDue) {
    const QString endpoint = FakeAccountServer::addonEndpoint("announcement.php");
    api->billing().announcements = Json::array({version(30, "default", 0, "2026-01-05 10:00:00")});
    // The settings service works on the fixture's preferences and fake clock, so the recorded time
    // can be read straight from prefs.values and compared exactly.
    SettingsService settingsService(&prefs, remote.get(), &env->clock);
    SettingsLaunchSchedule schedule(&settingsService);
    RefreshService refresh;
    refresh.setNotificationSchedule(&schedule);
    LaunchAnnouncementDialog dialog;
    dialog.setServices(pages());
    // This local hides the fixture's view member, which plays no part in the test.
    const auto view = std::make_shared<DialogLaunchView>(dialog);

    const SharedFuture<void> check = share(refresh.checkNotificationsOnLaunch(view));
    ASSERT_TRUE(waitUntil([&] { return dialog.isOpen(); }));
    EXPECT_EQ(dialog.title(), "Title 30");
    // While the dialog is open nothing is recorded yet, so a launch cut off at this point leaves
    // the announcement due.
    EXPECT_FALSE(prefs.values.contains("last_notification_time")) << "recorded before the dialog was closed";
    dialog.close();
    settle(check);
    ASSERT_TRUE(prefs.values.contains("last_notification_time"));
    EXPECT_EQ(prefs.values.value("last_notification_time"), Json(env->clock.epochMs()));
    const int asked = api->server().countTo(endpoint);
    EXPECT_EQ(asked, 1);

    env->clock.advance(3600000);  // the same day: not due
    runLong(refresh.checkNotificationsOnLaunch(view));
    EXPECT_FALSE(dialog.isOpen());
    EXPECT_EQ(api->server().countTo(endpoint), asked);

    // Now 25 hours after the recorded check, so the schedule would allow another. The unmounted
    // view stops it before any request, and the recorded time stays at the earlier value, leaving
    // the check due for the next launch.
    env->clock.advance(86400000);  // due again, but the home screen is gone
    view->mounted = false;
    runLong(refresh.checkNotificationsOnLaunch(view));
    EXPECT_EQ(api->server().countTo(endpoint), asked);
    EXPECT_NE(prefs.values.value("last_notification_time"), Json(env->clock.epochMs()));
}

// --- server HTML

TEST(ServerHtml, OnlyTheRestrictedTagsAndLinkAddressesSurvive) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Scripts and styles go together with their content, other unknown tags disappear, and every
    // attribute but a link's href is dropped. Quotes and line break tags are put into one form,
    // and a lone "<" is escaped. The javascript link keeps its address here: openServerLink is
    // where such an address is refused.
    const Case cases[] = {
        {"<p class=\"x\" onclick=\"evil()\">Hi <b>there</b></p>", "<p>Hi <b>there</b></p>"},
        {"<script>alert(1)</script>ok", "ok"},
        {"<style>p{}</style><img src=\"https://tracker.test/p.gif\">x", "x"},
        {"<iframe src=\"https://x.test\"></iframe><form><input name=a></form>y", "y"},
        {"<a href='https://a.test/?q=1&amp;r=2' target=_blank onmouseover=x>go</a>", "<a href=\"https://a.test/?q=1&amp;r=2\">go</a>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a href=\"javascript:alert(1)\">x</a>"},
        {"<!-- hidden --><ul><li>one</li></ul>", "<ul><li>one</li></ul>"},
        {"a<br/>b", "a<br>b"},
        {"1 < 2", "1 &lt; 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeServerHtml(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The block the client appends is split off however the desk hands the line ends back; a message
// without it, or with the words alone mentioning diagnostics, stays whole.
TEST(TicketDiagnostics, TheAppendedBlockIsSplitFromTheWords) {
    struct Case {
        const char* message;
        const char* text;
        const char* diagnostics;
    };
    // The first two cases differ in line ends and in a trailing line break, which is trimmed. The
    // last two hold only part of the separator, the heading words or the dashes, and must stay
    // whole with an empty diagnostics part.
    for (const Case& c : {Case{"hi\n\n---\nApp Diagnostics:\n{\"a\": 1}", "hi", "{\"a\": 1}"},
                          Case{"hi\r\n\r\n---\r\nApp Diagnostics:\r\n{}\r\n", "hi", "{}"},
                          Case{"App Diagnostics: none sent", "App Diagnostics: none sent", ""},
                          Case{"line one\n---\nline two", "line one\n---\nline two", ""}}) {
        const tickets::SplitTicketMessage split = tickets::splitDiagnostics(QString::fromUtf8(c.message));
        EXPECT_EQ(split.text, QString::fromUtf8(c.text)) << c.message;
        EXPECT_EQ(split.diagnostics, QString::fromUtf8(c.diagnostics)) << c.message;
    }
    // The desk's copy is outside input: a huge block is cut before the thread lays it out.
    const QString huge = QStringLiteral("hi") + tickets::kDiagnosticsSeparator + QStringLiteral("{\"log\": \"") +
                         QString(1000000, QLatin1Char('x')) + QStringLiteral("\"}");
    const tickets::SplitTicketMessage cut = tickets::splitDiagnostics(huge);
    EXPECT_EQ(cut.text, "hi");
    // The extra one is the ellipsis added after the cut. The user's own words in front of the
    // block are not affected.
    EXPECT_LE(cut.diagnostics.size(), tickets::kShownDiagnosticsMax + 1);
    EXPECT_TRUE(cut.diagnostics.startsWith(QStringLiteral("{\"log\": \"xxx")));
    EXPECT_TRUE(cut.diagnostics.endsWith(QChar(0x2026)));
}

TEST(ServerHtml, APlainTicketMessageKeepsItsLineBreaksAndAnHtmlOneIsReduced) {
    // Without tags the message is plain text: "\r\n" counts as one break, so "\r\n\n" gives two,
    // and "<3" is escaped, not taken for a tag.
    EXPECT_EQ(messageAsRichText(QStringLiteral("Hello,\nthe VPN drops.\r\n\nThanks & bye <3")),
              QStringLiteral("Hello,<br>the VPN drops.<br><br>Thanks &amp; bye &lt;3"));
    // Once real tags are found the text is treated as HTML: the script goes with its content, and
    // the line break stays a plain newline because the markup sets the layout.
    EXPECT_EQ(messageAsRichText(QStringLiteral("<p>Hi</p><script>x</script>\nthere")), QStringLiteral("<p>Hi</p>\nthere"));
}

} // namespace
