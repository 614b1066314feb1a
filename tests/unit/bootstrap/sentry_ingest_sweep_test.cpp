// Planted secrets never reach the crash-report ingest, whichever road they take.
#include "bootstrap/sentry_bootstrap.h"
#include "core/config/build_config.h"
#include "fake_sentry.h"
#include "services/account/privacy_consent_fallback_store.h"
#include "services/account/privacy_consent_service.h"
#include "services/telemetry/sentry_envelope_transport.h"
#include "services/telemetry/sentry_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"

#include "storage/preferences_store.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeSentry;

namespace {

// Distinctive values, so that finding one in an envelope is a leak and not chance. Both addresses
// are from ranges reserved for documentation.
const QString kIp = QStringLiteral("198.51.100.23");
const QString kIpv6 = QStringLiteral("2001:db8::77");
const QString kEmail = QStringLiteral("sweep.person@example.org");
const QString kPassword = QStringLiteral("Sw33pPassw0rd");
const QString kToken = QStringLiteral("sweepTokenABC123xyz");
const QString kUuid = QStringLiteral("3f2b8c1e-9a4d-4c7e-b1f0-2d6e8a9c0b1f");

// Puts all six values into one line in different shapes: bare addresses, a key=value password and
// a bearer header. A masking rule that misses one shape is therefore noticed on every road that
// carries this text.
QString planted() {
    return QStringLiteral("peer %1 / %2 user %3 password=%4 Authorization: Bearer %5 device %6")
        .arg(kIp, kIpv6, kEmail, kPassword, kToken, kUuid);
}

Task<> grantConsent(SentryService* service) {
    service->setDiagnosticConsentGranted(true);
    co_return;
}

// The answer is dropped because the test reads the outcome from the service's consent state.
Task<> readStoredConsent(PrivacyConsentService* consent, qint64 boundMs) {
    const bool granted = co_await consent->readWithBound(boundMs);
    Q_UNUSED(granted);
}

// Loads the store before handing it out. The pointer carries no ownership, so the store must
// outlive whoever opened it.
Task<PreferencesStore*> openStore(PreferencesStore* store) {
    store->ensureLoaded();
    co_return store;
}

} // namespace

TEST(SentryIngestSweep, PlantedSecretsNeverReachTheIngest) {
    FakeSentry ingest;
    ASSERT_TRUE(ingest.start());
    // The overlay has to be in place before initializeSentry reads the DSN, and the ingest has to
    // be started before its DSN is taken.
    Json overlay = FakeAccountServer::trustOverlay();
    overlay["sentryDsnSelfHosted"] = toStd(ingest.dsn());
    BuildConfig::overrideForTests(overlay);
    test::SentryHarness h;
    std::shared_ptr<SentryEnvelopeTransport> transport;

    // The remote configuration callbacks stay unset, so there is no flag value and the self-hosted
    // address is chosen, which is the one the overlay points at the fake ingest.
    SentryBootstrapDependencies deps;
    deps.service = &h.service;
    deps.clock = &h.clock;
    deps.packageInfo = [] { return SentryPackageInfo{"3.1.0", "12"}; };
    SentryService* s = &h.service;
    deps.readConsentWithBound = [s](qint64) { return grantConsent(s); };
    FakeClock* clock = &h.clock;
    // Keeps a second, concrete reference to the object that the client gets as its EventSink,
    // because the test needs idle() later. The static cast relies on the factory creating a
    // SentryEnvelopeTransport.
    deps.makeTransport = [clock, &transport](const SentryOptions& o) {
        transport = std::static_pointer_cast<SentryEnvelopeTransport>(makeSentryEnvelopeTransport(o, *clock));
        return std::static_pointer_cast<EventSink>(transport);
    };
    test::runTask(initializeSentry(deps));
    // Shows that the factory callback ran; transport is dereferenced below.
    ASSERT_TRUE(transport);

    const QString text = planted();
    // Breadcrumbs: message and data, plain, HTTP and diagnostic.
    h.service.addBreadcrumb("sweep", text, Json{{"detail", toStd(text)}, {"password", toStd(kPassword)}, {toStd(kIp), 1}});
    // Here the secrets sit in a URL, as the host and as query parameters.
    h.service.addHttpBreadcrumb(Json::object(), "GET", 200,
                                QStringLiteral("https://%1/x?email=%2&password=%3&token=%4").arg(kIp, kEmail, kPassword, kToken));
    DiagnosticBreadcrumbOptions diag;
    diag.safeSummary = text;
    diag.data = Json{{"note", toStd(text)}};
    h.service.addDiagnosticBreadcrumb("sweep", "test", "phase", diag);
    h.service.addAuthBreadcrumb("Login failed", false, Json{{"reason", toStd(text)}});
    // Events: a message, an exception with its stack text, a zone error, a diagnostic event.
    test::runTask(h.service.captureMessage(text, SentryLevel::error));
    // The text is planted twice, in the exception's message and in its stack text.
    test::runTask(h.service.captureException(std::make_exception_ptr(std::runtime_error(text.toStdString())),
                                             QStringLiteral("frame at ") + text));
    handleZoneError(std::make_exception_ptr(std::runtime_error(text.toStdString())), text, &h.service);
    // The text enters through three separate arguments, each of which has to be masked.
    test::runTask(h.service.captureDiagnosticEvent("sweep", Json{{"summary", toStd(text)}}, SentryLevel::warning, text,
                                                   {{"peer", text}}));
    // Structured logs with attributes of every kind.
    test::runTask(h.service.logWarning(text, Json{{"text", toStd(text)}, {"email", toStd(kEmail)}, {"n", 3}}));
    test::runTask(h.service.setUserContext(std::nullopt, "active", SentryService::pseudonymousUserIdForEmail(kEmail)));
    // Sent after the user context is set, so that the last event to arrive is the one whose user
    // id is checked below.
    test::runTask(h.service.captureMessage("after user", SentryLevel::info));

    // The drain comes first: the zone error was not awaited and must reach the transport before
    // waiting for idle means anything.
    test::drainEvents();
    test::runLong(transport->idle());

    // Everything arrived (so the check below looks at real traffic) ...
    EXPECT_GE(ingest.items("event").size(), 5);
    EXPECT_GE(ingest.items("log").size(), 2);  // the set-up announcement and the planted one
    EXPECT_EQ(ingest.malformed(), 0);
    // ... and none of it carries a planted value, in any spelling the wire might use.
    const QStringList secrets{kIp, kIpv6, kEmail, QStringLiteral("sweep.person"), kPassword, kToken, kUuid};
    // The list also holds the local part of the mail address, so masking only the domain would
    // fail. The percent-encoded form covers URLs, where "@" becomes %40 and the IPv6 address reads
    // 2001%3Adb8%3A%3A77.
    for (const auto& envelope : ingest.envelopes())
        for (const QString& secret : secrets)
            EXPECT_FALSE(envelope.raw.contains(secret.toUtf8()) ||
                         envelope.raw.contains(QUrl::toPercentEncoding(secret)))
                << secret.toStdString() << " in " << envelope.raw.left(400).toStdString();
    // The breadcrumbs did travel with the events, masked.
    const auto events = ingest.items("event");
    EXPECT_FALSE(events.back()["breadcrumbs"]["values"].empty());
    EXPECT_EQ(events.back()["user"]["id"], toStd(SentryService::pseudonymousUserIdForEmail(kEmail)));

    // The client lets go of the sink before the last local reference is dropped, so the transport
    // can end while the clock and the ingest still exist. The drain lets queued work finish before
    // the configuration is reset.
    h.client.setSink(nullptr);
    transport.reset();
    test::drainEvents();
    BuildConfig::reset();
}

// A grant on record that cannot be confirmed (the fallback store is a FIFO, so unreadable) leaves
// the consent unknown: nothing of any kind reaches the ingest until the user grants.
TEST(SentryIngestSweep, AGrantThatCannotBeConfirmedSendsNothing) {
    FakeSentry ingest;
    ASSERT_TRUE(ingest.start());
    Json overlay = FakeAccountServer::trustOverlay();
    overlay["sentryDsnSelfHosted"] = toStd(ingest.dsn());
    BuildConfig::overrideForTests(overlay);
    test::SentryHarness h;
    qn::test::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefsFile = dir.path() + "/preferences.json";
    {
        // The record is JSON stored as a string inside JSON, hence the escaped quotes. The inner
        // block closes the file, so its content is written out before the store reads it.
        QFile f(prefsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"privacy_consent_record_v1": "{\"granted\":true,\"updatedAtMs\":100}"})");
    }
    const QString fifo = dir.path() + "/privacy_consent_fallback.json";
    // The path exists, so this is not the simple case of a missing fallback record.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    PreferencesStore prefs([prefsFile] { return prefsFile; });
    const QString d = dir.path();
    PrivacyConsentFallbackStore fallback([d]() -> std::optional<QString> { return d; }, h.clock);
    PrivacyConsentService::Options o;
    // The consent service is given the same SentryService that reports go through; this is how its
    // read and the later grant move the gate.
    o.sentry = &h.service;
    o.clock = &h.clock;
    o.fallback = &fallback;
    PreferencesStore* raw = &prefs;
    // The consent service works on a store owned by the test, which is declared earlier and so
    // destroyed later.
    o.openPrimary = [raw](QString) { return openStore(raw); };
    // Reports that nothing was repaired, leaving the planted record as it is.
    o.repairPrimary = [] { return SharedPreferencesRepairOutcome::noAction; };
    PrivacyConsentService consent(o);

    std::shared_ptr<SentryEnvelopeTransport> transport;
    SentryBootstrapDependencies deps;
    deps.service = &h.service;
    deps.clock = &h.clock;
    deps.packageInfo = [] { return SentryPackageInfo{"3.1.0", "12"}; };
    PrivacyConsentService* c = &consent;
    deps.readConsentWithBound = [c](qint64 boundMs) { return readStoredConsent(c, boundMs); };
    FakeClock* clock = &h.clock;
    deps.makeTransport = [clock, &transport](const SentryOptions& opts) {
        transport = std::static_pointer_cast<SentryEnvelopeTransport>(makeSentryEnvelopeTransport(opts, *clock));
        return std::static_pointer_cast<EventSink>(transport);
    };
    test::runTask(initializeSentry(deps));
    ASSERT_TRUE(transport);
    // The primary record says granted, yet the state stays unknown; the checks below depend on
    // this starting point.
    EXPECT_EQ(h.service.diagnosticConsentState(), DiagnosticConsentState::unknown);

    // Every road a report can take.
    h.service.addBreadcrumb("road", "before the events");
    test::runTask(h.service.captureMessage("message", SentryLevel::error));
    test::runTask(h.service.captureException(std::make_exception_ptr(std::runtime_error("boom")), "frame"));
    handleZoneError(std::make_exception_ptr(std::runtime_error("zone")), "stack", &h.service);
    test::runTask(h.service.captureDiagnosticEvent("road", Json{{"k", 1}}, SentryLevel::warning, "diag", {}));
    test::runTask(h.service.logWarning("a log", Json{{"n", 1}}));
    test::runTask(h.service.logInfo("another log"));
    test::drainEvents();
    test::runLong(transport->idle());
    // Any envelope counts here, not just events. Waiting for the transport first means that an
    // empty list is not merely traffic still on its way.
    EXPECT_TRUE(ingest.envelopes().isEmpty()) << ingest.envelopes().size() << " envelopes reached the ingest";

    // The user's explicit grant opens the gate: the same road now arrives (the check above could fail).
    test::runTask(consent.setConsentGranted(true));
    test::runTask(h.service.captureMessage("after the grant", SentryLevel::error));
    test::drainEvents();
    test::runLong(transport->idle());
    EXPECT_FALSE(ingest.items("event").isEmpty());

    // Writing the grant may still be under way and uses the stores and the clock, so it has to end
    // before these locals are destroyed.
    ASSERT_TRUE(test::pumpUntil([&] { return consent.idle(); }));
    h.client.setSink(nullptr);
    transport.reset();
    test::drainEvents();
    BuildConfig::reset();
}
