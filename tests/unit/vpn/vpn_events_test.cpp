// What the user reads and what the other services receive when the native side reports an error,
// a split-tunnel problem, a lookup port or a connected tunnel.
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/worded_notices.h"
#include "vpn_fixture.h"

#include "app_localizations.h"
#include "models/saved_settings.h"
#include "services/account/rating_prompt_service.h"
#include "services/ip/desktop_proxy_state.h"
#include "services/settings/settings_service.h"
#include "storage/key_value_store.h"
#include "storage/storage_init_service.h"
#include "support/temp_dir.h"

#include <QDateTime>

using namespace qn;
using namespace qn::test;

namespace {

namespace m = native::vpn_methods;
namespace st = native::vpn_status;

// Surrounds a real VPNService with recorders: notices, settings writes, public IP refreshes,
// positive events and telemetry all land in fields. Tests send native calls through call() and
// read those fields. No store is handed over, so settings changes go through mutate() alone. The
// service is declared last because it points at the other members.
class VpnEvents : public ::testing::Test {
protected:
    FakeClock clock;
    native::NativeMessenger messenger;
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpnChannel, coreChannel};
    std::unique_ptr<AppLocalizations> catalogue;  // null: no view
    QStringList shown;                            // "error:<text>" / "info:<text>"
    test::WordedNotices notices;
    SavedSettings stored;
    std::optional<SettingsWriteResult> writeResult = SettingsWriteResult::applied;  // none: the write throws
    int writes = 0;
    QList<std::pair<VpnConnectionState, bool>> ipRefreshes;
    int positiveEvents = 0;
    test::RecordingTelemetry telemetry;
    std::unique_ptr<VPNService> vpn;

    void SetUp() override {
        Clock::setInstance(&clock);
        // No tunnel runs at start, so the connection state comes from the reports that a test
        // sends.
        messenger.setNativeHandler(native::kVpnChannel, [](native::MethodCall c) -> Task<Json> {
            co_return c.method == m::isRunning ? Json(false) : Json();
        });
        VPNService::Deps d;
        bindChannels(d, &messenger);
        d.native = &api;
        d.clock = &clock;
        notices.sink = [this](bool information, const QString& t) { shown << (information ? "info:" : "error:") + t; };
        // Looked up through the member when needed, so a test can switch the language, or remove
        // the view, after the service is built.
        notices.catalogue = [this]() -> const AppLocalizations* { return catalogue.get(); };
        d.notices = &notices;
        d.mutateAndSaveSettings = [this](std::function<void(SavedSettings&)> mutation) { return mutate(std::move(mutation)); };
        d.recordPositiveEvent = [this]() { return positive(); };
        d.telemetry = &telemetry;
        vpn = std::make_unique<VPNService>(d);
        vpn->setIpRefreshHook([this](VpnConnectionState s, bool force) { return refresh(s, force); });
        runLong(vpn->initialize());
        drainEvents();
    }
    void TearDown() override {
        // Drained first so that suspended work ends while the service and the recorders still
        // exist.
        drainEvents();
        vpn.reset();
        DesktopProxyState::deactivate();
        messenger.setNativeHandler(native::kVpnChannel, {});
        Clock::setInstance(nullptr);
    }

    // Suspends like the real save chain before it edits.
    Task<SettingsWriteResult> mutate(std::function<void(SavedSettings&)> mutation) {
        // Counted before the wait and the possible throw, so refused and failed attempts count as
        // well.
        ++writes;
        // The delay runs on the fake clock, so a native call that stores settings cannot finish
        // unless somebody advances it. That is why call() does so.
        co_await clock.delay(1);
        if (!writeResult) throw std::runtime_error("store gone");
        // The edit is made on a copy and kept only when the result is applied. A refused write
        // therefore leaves the stored settings as they were.
        SavedSettings copy = stored;
        mutation(copy);
        if (*writeResult == SettingsWriteResult::applied) stored = copy;
        co_return *writeResult;
    }
    Task<> refresh(VpnConnectionState s, bool force) {
        ipRefreshes.append({s, force});
        co_return;
    }
    Task<> positive() {
        ++positiveEvents;
        co_return;
    }
    // Starts the native call, moves the clock by up to 1000 ms until it is done, then waits on the
    // result so that a failure of the call reaches the test.
    void call(const char* method, Json payload) {
        const SharedFuture<Json> run = share(vpn->handlePlatformMethodCall(method, std::move(payload)));
        EXPECT_TRUE(advanceUntilDone(clock, run, 1000));
        waitLong(run);
        drainEvents();
    }
    void report(const char* status) { call(m::onVPNStateChanged, Json{{"status", status}}); }
};

TEST_F(VpnEvents, NativeErrorTextsComeFromTheViewsCatalogue) {
    struct Case {
        const char* code;
        const char* language;  // "" for no view
        QString expected;
        VpnConnectionState state;
    };
    // A refused start ends in genericError, while the other codes lead from connecting to
    // disconnected. Without a view the English text is expected.
    const std::vector<Case> cases = {
        {"START_REFUSED_MISSING_PREFERENCE_PAYLOAD", "ru", "Не удалось подключиться к VPN", VpnConnectionState::genericError},
        {"START_REFUSED_STOP_PENDING_SETTLEMENT", "",
         "Still finishing the previous disconnect. Please wait a moment, then try connecting again.", VpnConnectionState::genericError},
        {"START_REFUSED_SERVICE_DESTROYING", "ru",
         "Предыдущее отключение ещё не завершено. Подождите немного и попробуйте подключиться снова.", VpnConnectionState::genericError},
        {"ipv6_only_underlay", "ja", lookupAppLocalizations(QStringView(u"ja"))->vpnErrorIpv6OnlyUnderlay(),
         VpnConnectionState::disconnected},
        {"ipv6_only_underlay", "", lookupAppLocalizations(QStringView(u"en"))->vpnErrorIpv6OnlyUnderlay(),
         VpnConnectionState::disconnected},
        // Any other code shows the native side's own message.
        {"SOMETHING_ELSE", "ru", "core failed", VpnConnectionState::disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code + std::string(" ") + c.language);
        // An empty language gives a null catalogue, which is how a missing view looks to the
        // notices.
        catalogue = *c.language ? lookupAppLocalizations(QString::fromLatin1(c.language)) : nullptr;
        // Every row sets out from connecting, so the final state comes from the error and is not
        // left over from the previous row.
        report(st::connecting);
        shown.clear();
        call(m::onVPNError, Json{{"code", c.code}, {"message", "core failed"}, {"recoverable", false}});
        EXPECT_EQ(shown, QStringList{"error:" + c.expected});
        EXPECT_EQ(vpn->currentState(), c.state);
    }
    // Guards the table above: if the Japanese catalogue merely repeated the English text, its row
    // would pass without proving that the view's language was used.
    EXPECT_NE(lookupAppLocalizations(QStringView(u"ja"))->vpnErrorIpv6OnlyUnderlay(),
              lookupAppLocalizations(QStringView(u"en"))->vpnErrorIpv6OnlyUnderlay());

    // The failed-stop message follows the view's language too.
    catalogue = lookupAppLocalizations(QStringView(u"ru"));
    shown.clear();
    vpn->surfaceStopFailureToUser();
    EXPECT_EQ(shown, QStringList{"error:" + catalogue->unableToDisconnectVPN()});
    // The same guard for Russian: the text must differ from the English sentence.
    EXPECT_NE(catalogue->unableToDisconnectVPN(), "Unable to disconnect VPN. Please try again.");
}

TEST_F(VpnEvents, ASplitTunnelIssueIsShownAndItsResolvedSettingsStored) {
    struct Case {
        const char* name;
        Json payload;
        QStringList shown;
        int writes;
        bool enabled;
        QString mode;
        QStringList packages;
    };
    // In the first row the summary is trimmed, the details follow on the next line, and the apps
    // come after a blank line with the number 7 skipped. Without details a single line break is
    // enough. A payload without a severity is shown as an error. A write happens only if a switch,
    // a mode or a resolved list is given.
    const std::vector<Case> cases = {
        {"warning with details and apps",
         Json{{"summary", "  Bypass failed  "}, {"details", "uid lookup refused"}, {"affectedPackages", Json::array({"a.app", 7, "b.app"})}},
         {"error:Bypass failed\nuid lookup refused\n\nAffected apps: a.app, b.app"}, 0, false, "bypass", {"old.app"}},
        {"no summary", Json{{"summary", ""}, {"severity", "error"}}, {"error:App split tunneling issue detected"}, 0, false, "bypass",
         {"old.app"}},
        {"info without apps shows nothing but stores the resolved list",
         Json{{"severity", "info"}, {"resolvedPackages", Json::array({"c.app"})}}, {}, 1, false, "bypass", {"c.app"}},
        {"info with apps", Json{{"severity", "info"}, {"summary", "Apps skipped"}, {"affectedPackages", Json::array({"d.app"})}},
         {"info:Apps skipped\nAffected apps: d.app"}, 0, false, "bypass", {"old.app"}},
        {"switch and mode, an empty mode is kept",
         Json{{"severity", "info"}, {"appBypassEnabled", true}, {"appBypassMode", "proxy"}}, {}, 1, true, "proxy", {"old.app"}},
        {"empty mode", Json{{"severity", "info"}, {"appBypassMode", ""}, {"resolvedPackages", Json::array()}}, {}, 1, false, "bypass", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored = SavedSettings();
        // A recognisable old list tells three outcomes apart: kept when no list is given, replaced
        // by a new one, or emptied by an explicit empty list.
        stored.appBypassPackages = {"old.app"};
        shown.clear();
        writes = 0;
        call(m::onSplitTunnelError, c.payload);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(stored.enableAppBypass, c.enabled);
        EXPECT_EQ(stored.appBypassMode, c.mode);
        EXPECT_EQ(stored.appBypassPackages, c.packages);
    }

    // A refused or failing write is only logged: the native call still succeeds.
    stored.appBypassPackages = {"old.app"};
    // The first round has the write refused, the second has it throw, since an empty result makes
    // mutate() raise.
    for (const auto& result : {std::optional(SettingsWriteResult::storageWriteFailed), std::optional<SettingsWriteResult>()}) {
        writeResult = result;
        shown.clear();
        EXPECT_NO_THROW(call(m::onSplitTunnelError, Json{{"summary", "x"}, {"resolvedPackages", Json::array({"e.app"})}}));
        // The notice does not depend on the write, so the user still reads the problem when
        // storing fails.
        EXPECT_EQ(shown, QStringList{"error:x"});
        EXPECT_EQ(stored.appBypassPackages, QStringList{"old.app"});
    }
    // A payload that is not an object is tolerated too, and the native caller gets no error.
    EXPECT_NO_THROW(call(m::onSplitTunnelError, Json("not a map")));
}

TEST_F(VpnEvents, AnOfferedLookupPortWhileConnectedRefreshesThePublicIp) {
    auto status = [&](Json p) { call(m::onIpDetectionPortStatus, std::move(p)); };
    status(Json{{"available", true}, {"port", 18081}});  // not connected
    report(st::connecting);
    report(st::connected);
    status(Json{{"available", false}});  // connected without a port
    // Neither half is enough alone: a port offered while disconnected and a connection without a
    // port both leave the address as it is.
    EXPECT_TRUE(ipRefreshes.isEmpty());
    status(Json{{"available", true}, {"port", 18082}});
    ASSERT_EQ(ipRefreshes.size(), 1);
    // The flag is true, so the refresh is a forced one.
    EXPECT_EQ(ipRefreshes[0], std::make_pair(VpnConnectionState::connected, true));
}

TEST_F(VpnEvents, EachChangeToConnectedIsAPositiveEventForTheRatingPrompt) {
    report(st::connecting);
    report(st::connected);
    report(st::connected);  // a repeat changes nothing
    EXPECT_EQ(positiveEvents, 1);
    report(st::disconnected);
    // This time without a connecting report in between: it is the change to connected that counts,
    // not the path to it.
    report(st::connected);
    EXPECT_EQ(positiveEvents, 2);
}

TEST(RatingPrompt, APositiveEventStoresItsTimeOnceTheStoreIsReady) {
    qn::test::TempDir dir;
    // The real clock is used here, as the stored time is compared with the current time below.
    KeyValueStore kv(dir.path(), Clock::system());
    runLong(kv.initialize());
    StorageInitService storageInit;
    RatingPromptService prompt(storageInit, &kv);
    storageInit.markInitialized();
    // A second of slack keeps rounding in the stored text from making it look earlier than the
    // start.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    runLong(prompt.recordPositiveEvent());
    drainEvents();
    const auto value = kv.read(RatingPromptService::kLastPositiveEventKey);
    // Checked first because the next line reads the value as a string.
    ASSERT_TRUE(value && value->is_string());
    const QDateTime at = QDateTime::fromString(toQString(value->get<std::string>()), Qt::ISODateWithMs);
    ASSERT_TRUE(at.isValid()) << value->get<std::string>();
    EXPECT_GE(at, before);

    // Storage that failed to start must make the recording give up quietly: the call below ends
    // without an exception and without a write.
    StorageInitService failed;
    failed.markFailed(std::make_exception_ptr(std::runtime_error("disk gone")), {});
    qn::test::TempDir otherDir;
    KeyValueStore other(otherDir.path(), Clock::system());
    // This store itself works, so the missing key below can only come from the failed init signal.
    runLong(other.initialize());
    RatingPromptService refused(failed, &other);
    runLong(refused.recordPositiveEvent());
    drainEvents();
    EXPECT_FALSE(other.read(RatingPromptService::kLastPositiveEventKey).has_value());
}

} // namespace

// The core's stages leave a trail for the crash report; errors add their own step, except a refused
// permission, which is the user's answer and not a fault.
TEST_F(VpnEvents, StagesAndErrorsOfTheCoreLeaveVpnBreadcrumbs) {
    // Drops what the start of the service has already recorded.
    telemetry.breadcrumbs.clear();
    call(m::vpnStageChanged, Json("connecting"));
    call(m::vpnStageChanged, Json("disconnected:error:vpn permission denied"));
    // The text after "disconnected:error:" is the raw error, so this one stage leaves two steps:
    // the stage in full and an error with "dial tcp: i/o timeout".
    call(m::vpnStageChanged, Json("disconnected:error:dial tcp: i/o timeout"));
    QStringList trail;
    // A stage step keeps its text under "stage" and an error step under "raw_error". The nested
    // lookup takes whichever is there, so both kinds fit in one ordered list.
    for (const auto& b : telemetry.breadcrumbs)
        if (b.category == QLatin1String("vpn"))
            trail << b.message + QLatin1Char(':') + QString::fromStdString(b.data.value("stage", b.data.value("raw_error", std::string())));
    // Three stages and one error make four entries, in order. The refused permission appears only
    // as a stage.
    EXPECT_EQ(trail, QStringList({"VPN Stage Changed:connecting", "VPN Stage Changed:disconnected:error:vpn permission denied",
                                  "VPN Stage Changed:disconnected:error:dial tcp: i/o timeout", "VPN Error:dial tcp: i/o timeout"}));
}
