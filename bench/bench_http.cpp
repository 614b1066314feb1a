// Requests per second against the local fake account server over one origin, and what choosing
// the origin adds to a request once an origin is cached.
#include "core/config/build_config.h"
#include "core/http/bootstrap_http_client.h"
#include "fake_account_server.h"
#include "services/api/api_path_service.h"
#include "support/run_task.h"

#include <benchmark/benchmark.h>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;

namespace {

// Sends the same small POST along two routes, so that the gap between their times is the cost of
// ApiPathService. Both benchmarks share one Env, which holds the server and the client, and both
// go through statusOn(), called directly with the origin in one and handed to runWithApiPath() in
// the other.
const QString kEndpoint = FakeAccountServer::addonEndpoint("account_status.php");

struct Env {
    Env() {
        // Set before the server starts and the client is created, so both are built with the
        // overlay already in place.
        BuildConfig::overrideForTests(FakeAccountServer::trustOverlay());
        server.start();
        server.respond(kEndpoint, FakeResponse::json(Json{{"success", true}, {"data", Json::object()}}));
        client = HttpClientFactory::createWHMCSClient(Clock::system());
    }
    FakeAccountServer server;
    // Declared after the server, so it is destroyed first and never outlives the server it talks
    // to.
    std::unique_ptr<HttpClient> client;
};

Env& env() {
    // Built on the first call and kept for the process; both benchmarks call env() before their
    // loops, which keeps the set-up out of the timing.
    static Env e;
    return e;
}

Task<int> statusOn(QString origin) {
    HttpRequest r;
    r.method = "POST";
    r.url = QUrl(origin + kEndpoint);
    r.body = R"({"email":"bench@example.test"})";
    HttpResponse response = co_await env().client->send(r);
    co_return response.status;
}

void BM_RequestOnOneOrigin(benchmark::State& state) {
    Env& e = env();
    for (auto _ : state) {
        const int status = test::runTask(statusOn(e.server.origin()));
        if (status != 200) state.SkipWithError("bad status");
        // Emptied each round so recorded requests do not pile up; the other loop does the same, so
        // the cost falls on both sides.
        e.server.clearRequests();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestOnOneOrigin)->Unit(benchmark::kMicrosecond);

void BM_RunWithApiPathCachedOrigin(benchmark::State& state) {
    Env& e = env();
    ApiPathServiceOptions o;
    o.builtInOrigins = QStringList{e.server.origin()};
    ApiPathService service(o);
    test::runTask(service.runWithApiPath<int>(&statusOn));  // selects and caches the origin
    for (auto _ : state) {
        const int status = test::runTask(service.runWithApiPath<int>(&statusOn));
        if (status != 200) state.SkipWithError("bad status");
        e.server.clearRequests();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunWithApiPathCachedOrigin)->Unit(benchmark::kMicrosecond);

} // namespace
