/*
 * Gathers what the account pages run on into one PagesServices value. Most entries are plain
 * pointers into the root, which must outlive the pages. The desktop edges are made afresh on each
 * call and owned by the returned value.
 */
#include "app/wiring_pages.h"

#include "app/diagnostics_sources.h"
#include "app/wiring/subscriptions_wiring.h"
#include "app/services.h"
#include "services/platform/desktop_files.h"
#include "services/platform/url_launcher.h"
#include "services/telemetry/diagnostics_service.h"

#include <QDir>
#include <QStandardPaths>

namespace qn {

namespace {

// 20 MiB in bytes (20 × 1024 × 1024), handed to the file picker.
constexpr qint64 kLargestAttachment = 20971520;

class RootDiagnostics final : public SupportDiagnostics {
public:
    explicit RootDiagnostics(AppServices& root) : _root(root) {}
    Task<Json> compose() override {
        Json report = co_await DiagnosticsService::compose(diagnosticsSources(_root));
        co_return report;
    }

private:
    AppServices& _root;
};

// The desktop edges and the diagnostics, kept alive by the services that point at them.
struct DesktopEdges {
    explicit DesktopEdges(AppServices& root) : diagnostics(root) {}
    DesktopUrlLauncher urls;
    DesktopFilePicker picker{kLargestAttachment};
    DesktopFileOpener opener;
    RootDiagnostics diagnostics;
};

} // namespace

QString defaultAttachmentDirectory() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value is ignored like an unset one: "cache" gives ~/.cache, while "/var/tmp/c" is
    // used as it stands.
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/quorbixnet/ticket-attachments");
}

PagesServices pagesServicesOf(AppServices& root) {
    auto edges = std::make_shared<DesktopEdges>(root);
    PagesServices s;
    s.accountApi = root.accountApi();
    s.poll = &root.notificationPoll();
    s.remote = &root.remoteConfig();
    s.settings = &root.settings();
    s.snackbar = &root.snackbar();
    s.clock = &root.clock();
    s.urls = &edges->urls;
    s.picker = &edges->picker;
    s.opener = &edges->opener;
    s.diagnostics = &edges->diagnostics;
    s.store = &root.subscriptions().storeKit;
    // The edge pointers set above stay valid only while a copy of this shared pointer lives;
    // copying the struct shares the same edges.
    s.keepAlive = edges;
    s.attachmentDir = defaultAttachmentDirectory();
    return s;
}

} // namespace qn
