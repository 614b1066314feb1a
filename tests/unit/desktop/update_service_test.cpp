// Release checks against a loopback HTTPS stand-in of the release feed: platform asset rule,
// versions, entity tags, mirrors, the 24-hour rule on the fake clock and the download's digest.
#include "services/update/update_service.h"

#include "core/config/build_config.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_client.h"
#include "core/json/json.h"
#include "fake_account_server.h"
#include "models/remote_config.h"
#include "storage/key_value_store.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;

namespace {

// Runs the update service against a local HTTPS feed and a key-value store in a temporary folder,
// both made anew for each test. SetUp() starts them, make() builds a service for a chosen set of
// asset suffixes, and a test then runs a check or a download to its end. Results are read from the
// notices list, the records in the store and the server's request counts. Times are in
// milliseconds on a fake clock that moves when a test advances it, while the HTTP client runs on
// the system clock.
constexpr qint64 kNow = 1'800'000'000'000;
const QString kFeedPath = QStringLiteral("/repos/quorbixvpn/quorbixnet/releases");

class MirrorConfig final : public RemoteConfigLookup {
public:
    std::optional<QString> mirror;
    std::optional<bool> getBool(const QString&) const override { return std::nullopt; }
    std::optional<qint64> getInt(const QString&) const override { return std::nullopt; }
    std::optional<QString> getString(const QString& key) const override {
        // Other keys read as unset, so the mirror is the one remote setting a test can influence.
        return key == "urls.github_mirror_base_url" ? mirror : std::nullopt;
    }
    bool isForceOverrideActive(const QString&) const override { return false; }
};

Json asset(const QString& name, const QString& url, const QByteArray& body) {
    Json a = Json::object();
    a["name"] = toStd(name);
    a["browser_download_url"] = toStd(url);
    a["size"] = body.size();
    // Hashes the bytes passed in, so the digest fits the file when the server sends that same
    // body; toHex() gives 64 lower-case digits after the prefix.
    a["digest"] = "sha256:" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toStdString();
    return a;
}

Json release(const QString& tag, Json assets, bool draft = false, bool prerelease = false) {
    Json r = Json::object();
    r["tag_name"] = toStd(tag);
    r["draft"] = draft;
    r["prerelease"] = prerelease;
    r["body"] = "Fixes";
    r["assets"] = std::move(assets);
    return r;
}

class UpdateFeed : public ::testing::Test {
protected:
    FakeClock clock{kNow};
    qn::test::TempDir dir;
    std::unique_ptr<KeyValueStore> kv;
    FakeAccountServer feed;
    MirrorConfig remote;
    std::shared_ptr<HttpClient> http;
    std::unique_ptr<UpdateService> updates;
    QList<QPair<UpdateNotice, QString>> notices;
    int dialogs = 0;
    QByteArray appImage = QByteArray(4096, 'q');
    // Copied into the service by make(), so a test has to set it before that call.
    Telemetry* telemetry = nullptr;

    void SetUp() override {
        BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
        ASSERT_TRUE(feed.start());
        kv = std::make_unique<KeyValueStore>(dir.path() + "/kv", clock);
        test::runTask(kv->initialize());
        http = std::make_shared<HttpClient>(HttpClientFactory::clientOptions(Clock::system(), 5000));
        serveReleases();
        feed.respond("/dl/QuorbixNet-2.0.0.AppImage", FakeResponse::text(appImage, 200, "application/octet-stream"));
    }
    void TearDown() override {
        // Pending events run while the service still exists. The service then goes before the
        // store, since it holds a plain pointer to it.
        test::drainEvents();
        updates.reset();
        kv.reset();
        BuildConfig::reset();
    }
    void serveReleases() {
        const QString dl = feed.origin() + "/dl/";
        Json list = Json::array();
        // Newest first. For a service at 1.0.0 that takes .AppImage files, v9.0.0 drops out as a
        // draft and v8.0.0 as a pre-release, and in v2.0.0 the .apk asset is passed over for the
        // second one. v1.5.0 would be newer than 1.0.0 too but lies below.
        list.push_back(release("v9.0.0", Json::array({asset("QuorbixNet-9.0.0.AppImage", dl + "QuorbixNet-9.0.0.AppImage", appImage)}), true));
        list.push_back(release("v8.0.0", Json::array({asset("QuorbixNet-8.0.0.AppImage", dl + "x", appImage)}), false, true));
        list.push_back(release("v2.0.0", Json::array({asset("QuorbixNet-2.0.0.apk", dl + "a.apk", appImage),
                                                      asset("QuorbixNet-2.0.0.AppImage", dl + "QuorbixNet-2.0.0.AppImage", appImage)})));
        list.push_back(release("v1.5.0", Json::array({asset("QuorbixNet-1.5.0.AppImage", dl + "old", appImage)})));
        // Answers 304 to a request that names the current tag.
        feed.on(kFeedPath, [list](const qn::fake::RecordedRequest& r) {
            if (r.header("if-none-match") == QByteArray("\"tag-1\"")) return FakeResponse::text({}, 304);
            FakeResponse response = FakeResponse::json(list);
            // The quotes belong to the tag: the client has to send them back unchanged for the
            // comparison above to match.
            response.headers.append(qMakePair(QByteArray("etag"), QByteArray("\"tag-1\"")));
            return response;
        });
    }
    // Replaces the service, and with it what it remembers of earlier checks in memory; the records
    // in the store stay. The new one is built before the old one is destroyed.
    void make(QStringList suffixes, QString feedUrl = {}) {
        UpdateService::Deps d;
        d.clock = &clock;
        d.http = http;
        d.store = kv.get();
        d.remote = &remote;
        d.appVersion = "1.0.0";
        d.platform.assetSuffixes = std::move(suffixes);
        d.feedUrl = feedUrl.isEmpty() ? feed.origin() + kFeedPath + "?per_page=10" : feedUrl;
        d.downloadDir = dir.path() + "/updates";
        d.notice = [this](UpdateNotice n, const QString& detail) { notices.append({n, detail}); };
        d.openDialog = [this] { ++dialogs; };
        d.telemetry = telemetry;
        updates = std::make_unique<UpdateService>(d);
    }
    // Gives the value as JSON text, so a stored string comes with its quotes and a number without;
    // a missing key gives an empty string.
    QString stored(const char* key) const {
        const auto v = kv->read(QString::fromLatin1(key));
        return v ? toQString(dumpJson(*v)) : QString();
    }
    int feedRequests() const { return feed.countTo(kFeedPath); }
};

TEST(UpdateRules, VersionsAndMirrorCandidates) {
    struct Case {
        const char* running;
        const char* candidate;
        bool newer;
    };
    // Parts compare as numbers, so 1.10 beats 1.9 where a text comparison would not. With equal
    // parts the longer version counts as newer, 1.2.0 over 1.2 but not the reverse, and the suffix
    // in 1.2.3-rc1 does not make it newer than 1.2.3.
    for (const Case& c : {Case{"1.9", "v1.10", true}, Case{"1.2", "1.2.0", true}, Case{"1.2.0", "1.2", false},
                          Case{"1.2.3", "1.2.3-rc1", false}, Case{"1.2.3", "1.2.3", false}, Case{"2.0", "v1.99.99", false},
                          Case{"", "0.0.1", true}})
        EXPECT_EQ(UpdateService::isNewerVersion(c.running, c.candidate), c.newer) << c.running << " vs " << c.candidate;

    const QString feed = UpdateService::defaultFeedUrl();
    GithubProxyResolver resolver({" https://mirror.example/ ", "ftp://bad.example", "https://", "http://m2.example"});
    // Of four entries two survive: the first with its spaces trimmed, and m2. The ftp entry and
    // the one without a host are dropped. The whole feed address is appended to each mirror, and
    // the bare address comes last as the fallback.
    EXPECT_EQ(resolver.buildCandidateUrls(feed),
              QStringList({"https://mirror.example/" + feed, "http://m2.example/" + feed, feed}));
    // An address already on a mirror, or off the code host, is not wrapped again.
    EXPECT_EQ(resolver.buildCandidateUrls("https://mirror.example/x.AppImage"), QStringList({"https://mirror.example/x.AppImage"}));
    EXPECT_EQ(resolver.buildCandidateUrls("https://downloads.example/x"), QStringList({"https://downloads.example/x"}));

    // A custom source with an empty address goes direct, not through the service's mirror.
    EXPECT_TRUE(GithubSourceResolver::resolveBaseUrls(" ", "custom", "https://m.example").isEmpty());
    EXPECT_TRUE(GithubSourceResolver::resolveBaseUrls("https://c.example", "direct", "https://m.example").isEmpty());
    // A source kind that is neither custom nor direct falls back to the service's mirror, trimmed.
    EXPECT_EQ(GithubSourceResolver::resolveBaseUrls("", "odd", " https://m.example "), QStringList({"https://m.example"}));
}

TEST_F(UpdateFeed, OnLinuxNoAssetQualifiesSoNothingIsOffered) {
    // With no suffixes given, no asset can match, though v2.0.0 is newer than the running 1.0.0.
    // The check itself still succeeds, so the result, the tag and the time are recorded as usual.
    make({});
    // The argument is the silent flag: false stands for a check by hand, which has to answer the
    // user even when nothing was found.
    test::runLong(updates->checkForUpdates(false));
    EXPECT_EQ(feedRequests(), 1);
    EXPECT_FALSE(updates->updateInfo());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].first, UpdateNotice::noUpdate);
    EXPECT_EQ(stored(UpdateService::kLastResultKey), "\"ok_200\"");
    EXPECT_EQ(stored(UpdateService::kEtagKey), "\"\\\"tag-1\\\"\"");
    EXPECT_EQ(stored(UpdateService::kLastCheckKey), QString::number(kNow));
    EXPECT_FALSE(updates->isChecking());
}

TEST_F(UpdateFeed, AQualifyingPlatformGetsTheNewestReleaseAndRevalidatesWithTheTag) {
    make({".AppImage"});
    test::runLong(updates->checkForUpdates(true));
    ASSERT_TRUE(updates->updateInfo());
    // The draft and the pre-release above it are passed over.
    EXPECT_EQ(updates->updateInfo()->version, "v2.0.0");
    EXPECT_EQ(updates->updateInfo()->downloadUrl, feed.origin() + "/dl/QuorbixNet-2.0.0.AppImage");
    EXPECT_EQ(updates->updateInfo()->size, appImage.size());
    EXPECT_TRUE(notices.isEmpty());  // silent
    // The first silent check of a run fetches the whole list; the next one revalidates.
    EXPECT_FALSE(feed.requestsTo(kFeedPath)[0].header("if-none-match"));
    test::runLong(updates->checkForUpdates(true));
    ASSERT_EQ(feedRequests(), 2);
    EXPECT_EQ(feed.requestsTo(kFeedPath)[1].header("if-none-match"), QByteArray("\"tag-1\""));
    EXPECT_EQ(stored(UpdateService::kLastResultKey), "\"ok_304\"");
    ASSERT_TRUE(updates->updateInfo());  // kept across the 304
    // A manual check always fetches the whole list.
    test::runLong(updates->checkForUpdates(false));
    EXPECT_FALSE(feed.requestsTo(kFeedPath)[2].header("if-none-match"));
}

TEST_F(UpdateFeed, MirrorFirstThenDirectAndFailuresAreRecorded) {
    // The real feed address, reached through the mirror the service recommends.
    remote.mirror = feed.origin() + "/";
    make({});
    // A mirrored request has the whole feed address as its path, so the server sees a slash
    // followed by that address. The query is cut off because handlers are registered by path.
    const QString mirrored = "/" + UpdateService::defaultFeedUrl().section('?', 0, 0);
    feed.respond(mirrored, FakeResponse::json(Json::array()));
    updates.reset();
    // Unlike make(), this leaves feedUrl unset, so the service asks its default feed, the address
    // the mirror is applied to.
    UpdateService::Deps d;
    d.clock = &clock;
    d.http = http;
    d.store = kv.get();
    d.remote = &remote;
    d.appVersion = "1.0.0";
    d.notice = [this](UpdateNotice n, const QString& detail) { notices.append({n, detail}); };
    updates = std::make_unique<UpdateService>(d);
    test::runLong(updates->checkForUpdates(false));
    EXPECT_EQ(feed.countTo(mirrored), 1);
    EXPECT_EQ(stored(UpdateService::kLastResultKey), "\"ok_200\"");

    // Every candidate answering 404 fails the check: recorded, and told to the user.
    remote.mirror.reset();
    make({".AppImage"});
    feed.respond(kFeedPath, FakeResponse::text("not here", 404));
    notices.clear();
    test::runLong(updates->checkForUpdates(false));
    EXPECT_EQ(stored(UpdateService::kLastResultKey), "\"error(HttpFailure.badResponse)\"");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].first, UpdateNotice::checkFailed);
    EXPECT_TRUE(updates->errorMessage().startsWith("Failed to check for updates: "));

    // An object instead of a list stores nothing new.
    feed.respond(kFeedPath, FakeResponse::json(Json::object({{"message", "rate limited"}})));
    // A marker value: if it is still 1 after the malformed reply, the failed check did not touch
    // the time of the last check.
    test::waitFor(kv->write(QString::fromLatin1(UpdateService::kLastCheckKey), Json(1)));
    test::runLong(updates->checkForUpdates(true));
    EXPECT_EQ(stored(UpdateService::kLastResultKey), "\"error(ResponseShape)\"");
    EXPECT_EQ(stored(UpdateService::kLastCheckKey), "1");
}

TEST_F(UpdateFeed, TheChainSkipsTheNetworkWithinADayButNotForAFutureTimestamp) {
    make({".AppImage"});
    // Written straight to the store, behind the service's back, and waited for so that the next
    // pass reads it.
    const auto setLastCheck = [&](qint64 ms) { test::waitFor(kv->write(QString::fromLatin1(UpdateService::kLastCheckKey), Json(ms))); };
    // Runs one scheduled check. The old result is removed first, so a result appearing again
    // proves that the pass ran; the fake clock then jumps by exactly the delay, which makes the
    // timer due without real waiting. A failing ASSERT here leaves just the lambda, not the test.
    const auto pass = [&](qint64 delay) {
        test::waitFor(kv->remove(QString::fromLatin1(UpdateService::kLastResultKey)));
        updates->startAutomaticChecks(delay);
        clock.advance(delay);
        ASSERT_TRUE(test::pumpUntil([&] { return !stored(UpdateService::kLastResultKey).isEmpty(); }));
        // The pass goes on after its record: the dialog, the next timer.
        ASSERT_TRUE(test::pumpUntil([&] { return !updates->isChecking(); }));
        test::drainEvents();
    };
    // When the pass runs, the last check is 2 hours and 8 seconds old, well inside 24 hours, so
    // the skip is recorded and the server sees no request.
    setLastCheck(kNow - 2 * 3600 * 1000);
    pass(8000);
    EXPECT_EQ(stored(UpdateService::kLastResultKey), "\"skip_recent\"");
    EXPECT_EQ(feedRequests(), 0);
    EXPECT_TRUE(updates->hasScheduledCheck());  // the full period is armed again

    // A stored time ahead of the clock does not hold the checks off.
    setLastCheck(clock.epochMs() + 5 * 3600 * 1000);
    pass(1000);
    EXPECT_EQ(stored(UpdateService::kLastResultKey), "\"ok_200\"");
    EXPECT_EQ(feedRequests(), 1);
    // A newly found version opens the dialog once per run.
    EXPECT_EQ(dialogs, 1);
    // Zero makes the check due again. The pass finds the same v2.0.0, and the count of dialogs has
    // to stay at one.
    setLastCheck(0);
    pass(1000);
    EXPECT_EQ(dialogs, 1);
}

TEST_F(UpdateFeed, ADownloadIsKeptOnlyWhenItsDigestMatches) {
    make({".AppImage"});
    UpdateInfo info;
    info.version = "v2.0.0";
    info.downloadUrl = feed.origin() + "/dl/QuorbixNet-2.0.0.AppImage";
    // The feed's digests are lower-case, this one is upper-case: the comparison must ignore case.
    info.sha256 = QString::fromLatin1(QCryptographicHash::hash(appImage, QCryptographicHash::Sha256).toHex()).toUpper();
    updates->setUpdateInfoForTest(info);
    test::runLong(updates->downloadAndInstallUpdate());
    const QString file = dir.path() + "/updates/QuorbixNet-2.0.0.AppImage";
    EXPECT_TRUE(QFile::exists(file));
    const auto perms = QFileInfo(dir.path() + "/updates").permissions();
    // In Qt's permission flags 0x0070 covers the group and 0x0007 everybody else, so a zero result
    // means that neither has access.
    EXPECT_EQ(perms & 0x0077, 0) << "the download folder is private";
    EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(updates->errorMessage().isEmpty());
    EXPECT_FALSE(updates->isDownloading());
    // Cleared away so that the check for the file below speaks of the second download.
    QFile::remove(file);

    // Well-formed but wrong: 64 hexadecimal digits pass the format check, so the file is fetched
    // and then rejected for its content.
    info.sha256 = QString(64, 'a');
    updates->setUpdateInfoForTest(info);
    test::runLong(updates->downloadAndInstallUpdate());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(updates->errorMessage(), "Exception: Downloaded file failed integrity check. The file may be corrupted.");
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().first, UpdateNotice::downloadFailed);

    // A digest that is not 64 hexadecimal digits stops before anything is fetched.
    const int before = feed.countTo("/dl/QuorbixNet-2.0.0.AppImage");
    // One digit short, one too long, and the right length with a letter that is not hexadecimal.
    for (const QString& bad : {QString(63, 'a'), QString(65, 'a'), QString(63, 'a') + "g"}) {
        info.sha256 = bad;
        updates->setUpdateInfoForTest(info);
        test::runLong(updates->downloadAndInstallUpdate());
        EXPECT_EQ(updates->errorMessage(), "Exception: Update integrity metadata is missing or invalid. Please try again later.");
    }
    EXPECT_EQ(feed.countTo("/dl/QuorbixNet-2.0.0.AppImage"), before);
}

} // namespace

// A check that fails for another reason than the network being away reaches the crash reporter,
// tagged as an explicit capture of the update check with the request it made; statuses of a busy or
// refusing service and an unreachable feed do not.
TEST_F(UpdateFeed, AnUnexpectedCheckFailureIsReportedWithTheRequestItMade) {
    test::RecordingTelemetry reporter;
    telemetry = &reporter;
    make({".AppImage"});
    struct Case {
        int status;
        bool reported;
    };
    for (const Case& c : {Case{404, true}, Case{503, false}, Case{429, false}}) {
        reporter.exceptions.clear();
        feed.respond(kFeedPath, FakeResponse::text("no", c.status));
        test::runLong(updates->checkForUpdates(true));
        test::drainEvents();
        ASSERT_EQ(reporter.exceptions.size(), c.reported ? 1u : 0u) << c.status;
        if (!c.reported) continue;
        const auto& event = reporter.exceptions[0];
        EXPECT_EQ(event.tags.at("quorbixnet.http_capture"), "explicit");
        EXPECT_EQ(event.tags.at("operation"), "update_check");
        const Json& http = event.contexts.at("http");
        EXPECT_EQ(http.at("method"), "GET");
        EXPECT_EQ(http.at("status_code"), c.status);
        EXPECT_EQ(toQString(http.at("url").get<std::string>()), feed.origin() + kFeedPath + "?per_page=10");
    }
    // Nothing listens where the feed should be.
    reporter.exceptions.clear();
    make({".AppImage"}, QStringLiteral("https://127.0.0.1:9/releases"));
    test::runLong(updates->checkForUpdates(true));
    test::drainEvents();
    EXPECT_TRUE(reporter.exceptions.empty());
    // A reporter that is not set up yet is not asked.
    reporter.initialized = false;
    make({".AppImage"});
    feed.respond(kFeedPath, FakeResponse::text("no", 404));
    test::runLong(updates->checkForUpdates(true));
    test::drainEvents();
    EXPECT_TRUE(reporter.exceptions.empty());
    // The reporter is a local that dies when the test body returns, before TearDown() runs. The
    // service holds a pointer to it and has to go first.
    telemetry = nullptr;
    updates.reset();
}

namespace {

// A found release, its file served at `path` (written at once, or made up as the socket drains).
UpdateInfo servedUpdate(FakeAccountServer& feed, const QString& path, qint64 size, bool streamed) {
    feed.respond(path, streamed ? FakeResponse::streamed(size, true) : FakeResponse::text(QByteArray(size, 'q'), 200, "application/octet-stream"));
    UpdateInfo info;
    info.version = QStringLiteral("v2.1.0");
    info.downloadUrl = feed.origin() + path;
    info.size = size;
    info.sha256 = QString::fromLatin1(QCryptographicHash::hash(QByteArray(size, 'q'), QCryptographicHash::Sha256).toHex());
    return info;
}

} // namespace

// The progress a download publishes comes from the bytes that arrive, in whole percents, rising to
// one; a cancel stops it, says so and leaves no file.
TEST_F(UpdateFeed, ADownloadsProgressFollowsTheArrivingBytesAndACancelLeavesNoFile) {
    make({".AppImage"});
    QList<double> seen;
    QObject::connect(updates.get(), &UpdateService::downloadChanged, updates.get(), [&] {
        // Values are taken while a download runs, so the reset to 0 at its end stays out of the
        // list and 1.0 can be the last one.
        if (updates->isDownloading()) seen.append(updates->downloadProgress());
    });
    constexpr qint64 kSize = 6 * 1024 * 1024;
    updates->setUpdateInfoForTest(servedUpdate(feed, QStringLiteral("/dl/QuorbixNet-2.1.0.AppImage"), kSize, false));
    updates->startDownload();
    // startDownload() returns before the work is done. Waiting for a first value as well keeps the
    // wait from ending before the download has begun.
    ASSERT_TRUE(test::pumpUntil([&] { return !seen.isEmpty() && !updates->isDownloading(); }));
    const QString file = dir.path() + "/updates/QuorbixNet-2.1.0.AppImage";
    EXPECT_EQ(QFileInfo(file).size(), kSize);
    EXPECT_TRUE(notices.isEmpty());
    // Four is the least that satisfies the checks below: 0, two values between, and 1.
    ASSERT_GE(seen.size(), 4) << "only " << seen.size() << " progress values";
    EXPECT_EQ(seen.first(), 0.0);
    EXPECT_EQ(seen.last(), 1.0);
    int between = 0;
    for (int i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]) << "step " << i;
        if (seen[i] > 0.0 && seen[i] < 1.0) ++between;
    }
    EXPECT_GE(between, 2);
    // 0 to 100 percent makes 101 values, so the limit leaves room for two repeats.
    EXPECT_LE(seen.size(), 103);  // whole percents only
    EXPECT_FALSE(updates->isDownloading());
    EXPECT_EQ(updates->downloadProgress(), 0.0);

    seen.clear();
    updates->setUpdateInfoForTest(servedUpdate(feed, QStringLiteral("/dl/QuorbixNet-2.2.0.AppImage"), 64 * 1024 * 1024, true));
    updates->startDownload();
    // Cancels a transfer that is under way: some of the 64 MiB has arrived, the rest has not.
    ASSERT_TRUE(test::pumpUntil([&] { return updates->downloadProgress() > 0.0; }));
    updates->cancelDownload();
    ASSERT_TRUE(test::pumpUntil([&] { return !updates->isDownloading(); }));
    // Taken once the download has stopped; events still queued must not add to it.
    const int values = seen.size();
    test::drainEvents();
    EXPECT_EQ(seen.size(), values) << "no progress after the cancel";
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].first, UpdateNotice::downloadCancelled);
    EXPECT_LT(seen.last(), 1.0);
    EXPECT_EQ(updates->downloadProgress(), 0.0);
    EXPECT_FALSE(QFile::exists(dir.path() + "/updates/QuorbixNet-2.2.0.AppImage"));
}

// What the notification poll asks: a found version is offered until it is marked as told, then no
// more; a platform without an installable asset is offered nothing.
TEST_F(UpdateFeed, AFoundVersionIsOfferedToTheNotificationsUntilMarkedAsTold) {
    make({".AppImage"});
    EXPECT_EQ(test::runLong(updates->peekNotifiableUpdateVersion()), std::optional<QString>("v2.0.0"));
    EXPECT_EQ(test::runLong(updates->peekNotifiableUpdateVersion()), std::optional<QString>("v2.0.0"));  // a peek marks nothing
    // Marking without a version must leave v2.0.0 on offer.
    updates->markUpdateNotified(QString());
    EXPECT_EQ(test::runLong(updates->peekNotifiableUpdateVersion()), std::optional<QString>("v2.0.0"));
    // v2.0.0 is still newer than 1.0.0, but the mark now ends the offer.
    updates->markUpdateNotified(QStringLiteral("v2.0.0"));
    EXPECT_EQ(test::runLong(updates->peekNotifiableUpdateVersion()), std::nullopt);
    EXPECT_TRUE(notices.isEmpty());  // the peek checks silently

    make({});
    EXPECT_EQ(test::runLong(updates->peekNotifiableUpdateVersion()), std::nullopt);
}
