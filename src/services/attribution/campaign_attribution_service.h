#pragma once
// Tells the service once per install how it was acquired: the platform's captured attribution and
// a pending referral acquisition, sent with the credentials of the account that just signed in.
// A sent marker, a persisted submit state (attempts, back-off, terminal mark), a credential epoch
// and a submit generation keep it idempotent and keep a late result from overwriting newer state.
// The platform gate is closed in the Linux desktop build: there it reads, writes and sends nothing.
#include "core/async/task.h"
#include "core/http/http_types.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "core/time/required_clock.h"
#include "services/attribution/install_attribution_records.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class ApiPathService;
class HttpTransport;
class PreferencesBackend;

struct CampaignAttributionOptions {
    PreferencesBackend* preferences = nullptr;  // unset: the application's store
    ApiPathService* apiPath = nullptr;          // unset: no origin known, nothing is sent
    std::shared_ptr<HttpTransport> http;        // unset: the account API's JSON client
    Clock* clock = nullptr;
    InstallIdProvider* installId = nullptr;     // unset: the process's provider
    PendingAcquisitionStore* pending = nullptr;  // unset: the process's store
    std::function<bool()> hasAuthenticatedSession;  // unset: nobody is signed in
};

class CampaignAttributionService {
public:
    static constexpr qint64 kTotalDeadlineMs = 60000;
    static constexpr qint64 kCaptureDeadlineMs = 15000;
    static constexpr int kMaxAttempts = 8;
    static constexpr int kMaxCampaignPayloadBytes = 4096;
    static constexpr const char* kCaptureKey = "install_attr_capture_v1";
    static constexpr const char* kSentKey = "install_attr_sent_v1";
    static constexpr const char* kSubmitStateKey = "install_attr_submit_state_v1";

    static CampaignAttributionService& instance();
    explicit CampaignAttributionService(CampaignAttributionOptions options = {});
    void setOptions(CampaignAttributionOptions options) { _o = std::move(options); }

    // Never fails; returns at once while nobody is signed in or the platform gate is closed.
    Task<> submitIfPending(QString email, QString password);

    static bool platformGateOpen();
#ifdef QN_TEST_BUILD
    static void forcePlatformGateOpenForTests(bool open);
#endif

    // 30 s doubling per failure, at most 24 h.
    static qint64 backoffMs(int attempt);
    static bool validCaptureRecord(const Json& capture);
    static QString buildCampaignPayload(const Json& capture, const std::optional<PendingAcquisition>& acquisition);
    static QString credentialEpoch(const QString& email, const QString& password);

    enum class SubmitOutcome { success, transient, terminal };
    struct SubmitResult {
        SubmitOutcome outcome = SubmitOutcome::transient;
        std::optional<qint64> retryAfterMs;
        std::optional<QString> reason;
    };

private:
    Task<> _runSubmit(QString email, QString password, quint64 generation);
    Task<SubmitResult> _postOnce(Json body);
    static SubmitResult classifyStatus(int status, const HttpResponse* answer);
    Task<std::optional<Json>> _readJson(QString key, QString label);
    Task<> _saveSubmitState(Json state);
    Task<> _markSent(QString installId, AttributionState state);
    Task<> _clearSubmitState();
    PreferencesBackend& preferences() const;
    Clock& clock() const { return requiredClock(_o.clock, "CampaignAttributionService"); }
    HttpTransport& http();

    CampaignAttributionOptions _o;
    std::shared_ptr<HttpTransport> _ownHttp;
    bool _submitInFlight = false;
    quint64 _submitGeneration = 0;
};

} // namespace qn
