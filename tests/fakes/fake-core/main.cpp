// fake-core: a stand-in for the sing-box executable, for tests and for machines without the core.
//
// Command line (as the core's):
//   fake-core version [-n]
//   fake-core check [-c FILE]... [-C DIR] [-D DIR] [--disable-color]
//   fake-core run   [-c FILE]... [-C DIR] [-D DIR] [--disable-color]
// `check` decodes and constructs (exit 0, or one FATAL line and exit 1); `run` also makes the start
// checks, binds the inbounds and the controller, and runs until SIGTERM/SIGINT (exit 0).
//
// Fault injection and test hooks (environment):
//   QN_FAKE_CORE_FAIL_START=<text>        `run` fails at start: "FATAL[0000] start service: <text>", exit 1
//   QN_FAKE_CORE_EXIT_AFTER=<seconds>     `run` dies that long after start (fractions allowed) with an
//                                         ERROR line and a panic trace on stderr
//   QN_FAKE_CORE_EXIT_CODE=<n>            exit code of that death (default 2, as a Go panic)
//   QN_FAKE_CORE_CRASH_TEXT=<text>        the cause that death's ERROR line gives (default "injected fault")
//   QN_FAKE_CORE_HANG_ON_STOP=1           SIGTERM/SIGINT are logged and ignored (only SIGKILL ends it)
//   QN_FAKE_CORE_CONTROLLER_DELAY_MS=<n>  every controller answer is delayed by n ms
//   QN_FAKE_CORE_START_DELAY_MS=<n>       the controller opens n ms after the inbounds
//   QN_FAKE_CORE_DELAYS=tag=ms,tag=timeout,tag=error
//                                         URL-test results per outbound tag (others: a stable 20-199 ms)
//   QN_FAKE_CORE_VERSION=<x.y.z>          version reported by `version` and GET /version (default 1.12.24)
//   QN_FAKE_CORE_RECORD=<file>            appends one JSON line per event: start (argv), request
//                                         (method, path, body), signal, exit
// Remote rule sets whose URL is on a loopback host are downloaded at start (a failed download stops
// `run` as the core's does); other remote rule sets are taken as downloaded.
#include "config_validator.h"
#include "controller.h"
#include "core_log.h"
#include "core_state.h"
#include "json_doc.h"
#include "mixed_inbound.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSocketNotifier>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace fakecore;
using Json = nlohmann::ordered_json;

namespace {

// Filled by main from the command line. The positional arguments behind the command land in extra,
// which check and run refuse.
struct Options {
    std::string command;
    std::vector<std::string> configs;
    std::string configDir;
    std::string workDir;
    bool disableColor = false;
    bool nameOnly = false;
    std::vector<std::string> extra;
};

// The default applies only when the variable is unset; one set to nothing gives an empty version.
std::string coreVersion() { return qEnvironmentVariable("QN_FAKE_CORE_VERSION", "1.12.24").toStdString(); }

// Opens, appends and closes for each event, so a line is on its way to the file before the process
// can end through _Exit, which runs no destructors. Failures are ignored so that recording cannot
// change the behaviour under test. The controller receives this function as its callback too.
void record(const Json& event) {
    const QString path = qEnvironmentVariable("QN_FAKE_CORE_RECORD");
    if (path.isEmpty()) return;
    QFile f(path);
    if (!f.open(QIODevice::Append)) return;
    f.write(QByteArray::fromStdString(event.dump() + "\n"));
}

// Ends the process without destructors or exit handlers, which is why stdout is flushed by hand.
// Callers that hold a running Runtime must destroy it first.
[[noreturn]] void fatalExit(const std::string& message, int code = 1) {
    CoreLog::instance().console(Level::Fatal, message);
    record(Json{{"event", "exit"}, {"code", code}});
    std::fflush(stdout);
    std::_Exit(code);
}

// ---- reading the documents ------------------------------------------------------------------

JValue mergeValues(const JValue& a, const JValue& b) {
    // Objects merge key by key at any depth: {"log":{"level":"info"}} and
    // {"log":{"disabled":true}} give one "log" with both. Existing keys keep their position and
    // new ones go to the end.
    if (a.isObject() && b.isObject()) {
        JValue out = a;
        for (const auto& [k, v] : b.members) {
            bool merged = false;
            // There is no early exit, so if a key occurs twice in the earlier document both copies
            // take the merge, and a last-wins lookup sees it.
            for (auto& [ok, ov] : out.members) {
                if (ok == k) {
                    ov = mergeValues(ov, v);
                    merged = true;
                }
            }
            if (!merged) out.members.push_back({k, v});
        }
        return out;
    }
    if (a.isArray() && b.isArray()) {
        JValue out = a;
        for (const auto& item : b.items) {
            // Items with equal string tags are merged into one; anything else is appended. Two
            // {"tag":"x"} objects become one, while ["a"] and ["a"] become ["a","a"].
            const JValue* tag = item.isObject() ? item.find("tag") : nullptr;
            bool merged = false;
            if (tag && tag->isString()) {
                for (auto& existing : out.items) {
                    const JValue* t = existing.isObject() ? existing.find("tag") : nullptr;
                    if (t && t->isString() && t->text == tag->text) {
                        existing = mergeValues(existing, item);
                        merged = true;
                    }
                }
            }
            if (!merged) out.items.push_back(item);
        }
        return out;
    }
    // For scalars or values of different kinds the later document wins, even with an explicit
    // null.
    return b;
}

// Reads, decodes and merges the configuration files; exits with the core's message on failure.
JValue readDocuments(const Options& opts, std::string* firstPath) {
    std::vector<std::string> paths = opts.configs;
    if (!opts.configDir.empty()) {
        QDir dir(QString::fromStdString(opts.configDir));
        if (!dir.exists())
            throw std::runtime_error("read config directory at " + opts.configDir + ": open " + opts.configDir +
                      ": no such file or directory");
        // Takes only the *.json files directly in the directory; subdirectories are not searched.
        for (const auto& e : dir.entryInfoList({"*.json"}, QDir::Files, QDir::Name))
            paths.push_back(e.filePath().toStdString());
    }
    // Without any source the default file is looked up in the working directory, which main has
    // already changed if -D was given.
    if (paths.empty()) paths.push_back("config.json");
    // Files from both options are merged in path order, not command-line order: "-c b.json -c
    // a.json" reads a.json first, and b.json wins where they conflict.
    std::sort(paths.begin(), paths.end());
    *firstPath = paths.front();
    std::optional<JValue> merged;
    for (const auto& path : paths) {
        std::string text;
        if (path == "stdin") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            QFile f(QString::fromStdString(path));
            if (!f.open(QIODevice::ReadOnly)) {
                std::string reason = QFileInfo::exists(f.fileName()) ? "permission denied" : "no such file or directory";
                throw std::runtime_error("read config at " + path + ": open " + path + ": " + reason);
            }
            text = f.readAll().toStdString();
        }
        std::string error;
        // Comments are blanked first because the parser does not accept them. Since blanking keeps
        // positions, the row and column in the error match the file.
        auto doc = parseDocument(stripComments(text), &error);
        if (!doc) throw std::runtime_error("decode config at " + path + ": " + error);
        // The first document is the base, and each later one is laid over the result so far.
        merged = merged ? mergeValues(*merged, *doc) : *doc;
    }
    // The path list has at least one element by now and a failed file throws, so a merged document
    // exists here.
    return *merged;
}

// Handed to the validator as its access to the environment; an unset variable and an empty one
// look the same through it.
std::string envLookup(const std::string& name) { return qEnvironmentVariable(name.c_str()).toStdString(); }

// Separates a failed load from ending the process: at start loadConfig turns it into an exit,
// while a reload catches it and carries on. The text is the final FATAL message, errorLines are
// printed before it, and panic selects the trace and exit code 2.
struct LoadError : std::runtime_error {
    LoadError(const std::string& m, std::vector<std::string> lines, bool panic = false)
        : std::runtime_error(m), errorLines(std::move(lines)), panic(panic) {}
    std::vector<std::string> errorLines;
    bool panic;
};

// Decode and create; throws LoadError with the FATAL text. `run` prefixes create errors with
// "create service: ".
Json tryLoadConfig(const Options& opts, bool forRun) {
    std::string path;
    JValue doc;
    try {
        doc = readDocuments(opts, &path);
    } catch (const std::runtime_error& e) {
        throw LoadError(e.what(), {});
    }
    ValidationResult result = validateConfig(doc, QDir::currentPath().toStdString(), envLookup);
    // Warnings are printed before the failure is looked at, so they appear even when the load then
    // fails.
    for (const auto& w : result.warnings) CoreLog::instance().console(Level::Warn, w);
    if (result.failure) {
        const Failure& f = *result.failure;
        // The order decides the prefix. Panics and deprecations keep their bare text, decode
        // errors name a file, and what remains is a create error, prefixed only for run.
        if (f.panic) throw LoadError(f.message, {}, true);
        if (f.deprecation) throw LoadError(f.message, f.errorLines);
        // The path is the first in sorted order, even with several files, because the merged
        // document no longer tells which file a value came from.
        if (f.phase == Failure::Phase::Decode) throw LoadError("decode config at " + path + ": " + f.message, f.errorLines);
        throw LoadError(forRun ? "create service: " + f.message : f.message, f.errorLines);
    }
    return result.config;
}

// Returns only on success; every LoadError ends the process here.
Json loadConfig(const Options& opts, bool forRun) {
    try {
        return tryLoadConfig(opts, forRun);
    } catch (const LoadError& e) {
        // This path avoids fatalExit because a panic prints no FATAL line, so it has to flush and
        // record the exit event itself.
        if (e.panic) {
            // A Go panic: its value and a goroutine trace on stderr, exit status 2.
            std::fprintf(stderr, "panic: %s\n\ngoroutine 1 [running]:\nmain.main()\n\t/build/cmd/sing-box/main.go:1 +0x0\n",
                         e.what());
            std::fflush(stderr);
            record(Json{{"event", "exit"}, {"code", 2}});
            std::_Exit(2);
        }
        for (const auto& line : e.errorLines) CoreLog::instance().console(Level::Error, line);
        fatalExit(e.what());
    }
}

// ---- the running core -----------------------------------------------------------------------

// A rule set in the source format: a JSON object with a version the core knows; empty when it loads.
std::string checkSourceRuleSet(const QByteArray& body) {
    const Json doc = Json::parse(body.toStdString(), nullptr, false);
    if (!doc.is_object()) return "decode rule-set: not a JSON object";
    const auto version = doc.find("version");
    // Zero counts as absent, like an unset Go integer, and so does a version that is not an
    // integer, such as 1.0 or "1".
    if (version == doc.end() || !version->is_number_integer() || *version == 0) return "missing rule-set version";
    // Versions 1 to 3 pass; 4 gives "unknown rule-set version: 4".
    if (*version < 1 || *version > 3) return "unknown rule-set version: " + version->dump();
    return {};
}

// An errno as Go's syscall package words it (lower case, no trailing period).
std::string goErrnoText(int code) {
    // Only the first letter changes: "Permission denied" becomes "permission denied".
    std::string text = std::strerror(code);
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// One running instance, from start to stop. Call startServices first and startController only if
// that succeeded, because the controller is built on the state made there. A failed start may
// leave some inbounds open; destroying the object closes them. A reload discards the whole object
// and builds a new one.
class Runtime : public QObject {
public:
    explicit Runtime(Json config) : config_(std::move(config)) {}
    ~Runtime() override { stop(); }

    // Everything up to the controller; "" or the start error (without "start service: ").
    std::string startServices() {
        // The cache file opens first, as the core's internal services start before the router.
        const Json experimental = config_.value("experimental", Json::object());
        // Stays empty when the cache is off, which makes CoreState skip both loading and saving.
        std::string cachePath;
        if (experimental.contains("cache_file") && experimental["cache_file"].value("enabled", false)) {
            cachePath = experimental["cache_file"].value("path", "");
            if (cachePath.empty()) cachePath = "cache.db";
            // Only tests that the file can be opened, creating it if needed; CoreState opens it
            // again by path. A relative path is resolved against the working directory.
            const int fd = ::open(cachePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) return "initialize cache-file: open " + cachePath + ": " + goErrnoText(errno);
            ::close(fd);
        }
        // The checks and downloads come before any inbound is bound, so their failure leaves no
        // port open.
        std::string error = startPhaseCheck(config_);
        if (!error.empty()) return error;
        error = fetchRuleSets();
        if (!error.empty()) return error;

        state_ = std::make_unique<CoreState>(config_, cachePath);

        auto inbounds = config_.value("inbounds", Json::array());
        for (size_t i = 0; i < inbounds.size(); ++i) {
            const Json& in = inbounds[i];
            const std::string type = in.value("type", "");
            const std::string tag = in.value("tag", std::to_string(i));
            const std::string name = "inbound/" + type + "[" + tag + "]";
            if (type == "mixed" || type == "socks" || type == "http") {
                // The parent matters on failure: an inbound that does not bind is never added to
                // inbounds_, and is then freed as a child of this object.
                auto* inbound = new MixedInbound(type, tag, in, this);
                std::string bindError = inbound->start();
                if (!bindError.empty()) return "start " + name + ": " + bindError;
                inbounds_.push_back(inbound);
                CoreLog::instance().info(name + ": tcp server started at " + inbound->listenText().toStdString());
            } else if (type == "tun") {
                // The network stack is made when the device opens; check does not get that far.
                const std::string stack = in.value("stack", "");
                // An empty stack means the default and is accepted. No device is created; the only
                // effect is the log line.
                if (stack != "" && stack != "system" && stack != "gvisor" && stack != "mixed")
                    return "start " + name + ": unknown stack: " + stack;
                CoreLog::instance().info(name + ": started at " + in.value("interface_name", std::string("tun0")));
            } else {
                CoreLog::instance().info(name + ": started");
            }
        }
        return {};
    }

    // The controller opens last; "" or the start error.
    std::string startController() {
        const Json experimental = config_.value("experimental", Json::object());
        if (experimental.contains("clash_api") && experimental["clash_api"].is_object()) {
            const Json api = experimental["clash_api"];
            // The controller exists only when the document has a clash_api object; otherwise the
            // pointer stays null.
            controller_ = new Controller(*state_, inbounds_, api.value("secret", ""),
                                         qEnvironmentVariableIntValue("QN_FAKE_CORE_CONTROLLER_DELAY_MS"), record, this);
            const std::string address = api.value("external_controller", "");
            if (!address.empty()) {
                std::string error = controller_->listen(address);
                if (!error.empty()) return "finish-start clash server: external controller listen error: " + error;
                CoreLog::instance().info("clash-api: restful api listening at " + controller_->listenText());
            }
            // Runs even without a listen address, so the periodic tests do not depend on the
            // controller being reachable.
            controller_->startUrlTests();
        }
        return {};
    }

    // Can be called more than once: the list is emptied and the pointer reset, and deleting null
    // does nothing. From the destructor it runs before the members are destroyed, so the
    // controller is gone before the state it was built on.
    void stop() {
        for (auto* in : inbounds_) in->closeAll();
        qDeleteAll(inbounds_);
        inbounds_.clear();
        delete controller_;
        controller_ = nullptr;
    }

private:
    // Remote rule sets on a loopback host are fetched now, as the core's first start does.
    std::string fetchRuleSets() {
        auto ruleSets = config_.value("route", Json::object()).value("rule_set", Json::array());
        for (size_t i = 0; i < ruleSets.size(); ++i) {
            const Json& rs = ruleSets[i];
            if (rs.value("type", "") != "remote") continue;
            const QUrl url(QString::fromStdString(rs.value("url", "")));
            const QString host = url.host();
            // An ordinary host name does not parse as an address and so is not loopback;
            // "localhost" is therefore compared by name, with no DNS lookup.
            const bool loopback = host == "localhost" || QHostAddress(host).isLoopback();
            const std::string prefix = "initialize rule-set[" + std::to_string(i) + "]: initial rule-set: " +
                                       rs.value("tag", "") + ": ";
            if (!loopback) continue;
            QNetworkAccessManager nam;
            // Keeps the application's proxy settings from redirecting a request meant for the
            // local host.
            nam.setProxy(QNetworkProxy::NoProxy);
            QNetworkRequest request(url);
            // Bounds the wait below: a server that accepts and then goes silent ends the request
            // after 10 seconds instead of blocking the start for good.
            request.setTransferTimeout(10000);
            QNetworkReply* reply = nam.get(request);
            // A local event loop makes the download synchronous, so the next step of the start
            // does not run before the reply has finished.
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0) {
                const std::string portText = url.port() > 0 ? ":" + std::to_string(url.port()) : "";
                std::string reason = reply->error() == QNetworkReply::ConnectionRefusedError
                                         ? "connect: connection refused"
                                         : reply->error() == QNetworkReply::TimeoutError ||
                                                   reply->error() == QNetworkReply::OperationCanceledError
                                               ? "i/o timeout"
                                               : reply->errorString().toStdString();
                return prefix + "Get \"" + url.toString().toStdString() + "\": dial tcp " + host.toStdString() +
                       portText + ": " + reason;
            }
            if (status != 200 && status != 304) {
                return prefix + "unexpected status: " + std::to_string(status) + " " +
                       reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
            }
            const std::string format = rs.value("format", "");
            const std::string urlPath = url.path().toStdString();
            // A stated format decides; without one the path's ending does, so "/geo.srs" is binary
            // and "/geo.json" is source. The length test keeps the subtraction from wrapping on
            // short paths.
            const bool binary = format == "binary" ||
                                (format.empty() && urlPath.size() >= 4 && urlPath.compare(urlPath.size() - 4, 4, ".srs") == 0);
            const QByteArray body = reply->read(32 * 1024 * 1024 + 1);
            if (binary) {
                if (const std::string bad = checkBinaryRuleSet(body); !bad.empty()) return prefix + bad;
            } else if (const std::string bad = checkSourceRuleSet(body); !bad.empty()) {
                return prefix + bad;
            }
            CoreLog::instance().info("router: updated rule-set " + rs.value("tag", ""));
        }
        return {};
    }

    Json config_;
    std::unique_ptr<CoreState> state_;
    std::vector<MixedInbound*> inbounds_;
    // Null before startController, after stop, and when no clash_api is configured.
    Controller* controller_ = nullptr;
};

// ---- signals --------------------------------------------------------------------------------

int g_signalPipe[2] = {-1, -1};

// A signal handler may use only async-signal-safe calls, so it just writes the signal number as
// one byte, for example 15 for SIGTERM. The real work happens in the notifier on the event loop.
void onSignal(int sig) {
    char c = char(sig);
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

// Ends the process without stopping the runtime, as a real crash would; the operating system
// closes the sockets.
[[noreturn]] void crash() {
    const QByteArray said = qgetenv("QN_FAKE_CORE_CRASH_TEXT");
    CoreLog::instance().error("router: process connection from 127.0.0.1:50312: " +
                              (said.isEmpty() ? std::string("injected fault") : said.toStdString()));
    std::fputs("panic: runtime error: invalid memory address or nil pointer dereference\n"
               "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x0]\n\n"
               "goroutine 1 [running]:\n"
               "github.com/sagernet/sing-box/route.(*Router).RouteConnection(...)\n"
               "\t/build/route/route.go:1 +0x0\n",
               stderr);
    std::fflush(stderr);
    // Tests whether the variable is set and not its value, so an exit code of 0 can be requested.
    int code = qEnvironmentVariableIsSet("QN_FAKE_CORE_EXIT_CODE") ? qEnvironmentVariableIntValue("QN_FAKE_CORE_EXIT_CODE") : 2;
    record(Json{{"event", "exit"}, {"code", code}});
    std::_Exit(code);
}

// Brings the instance up step by step: document, log output, injected failure, services, signal
// handling, controller. The injected failure comes after the load, so an invalid document is
// reported first.
int runCommand(const Options& opts, int argc, char** argv) {
    // Qt keeps a reference to argc, which must live as long as the application object; this
    // function's own parameter does.
    QCoreApplication app(argc, argv);
    Json config = loadConfig(opts, true);

    std::string logError;
    if (!CoreLog::instance().configure(config.value("log", Json::object()), &logError))
        fatalExit("start service: " + logError);

    const QByteArray injected = qgetenv("QN_FAKE_CORE_FAIL_START");
    if (!injected.isEmpty()) fatalExit("start service: " + injected.toStdString());

    auto runtime = std::make_unique<Runtime>(config);
    std::string error = runtime->startServices();
    if (!error.empty()) {
        // Destroyed by hand because fatalExit runs no destructors; this closes the inbounds that
        // did start.
        runtime.reset();
        fatalExit("start service: " + error);
    }

    // Stop signals are taken before "started" is announced, so a stop right after it exits cleanly.
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe);
    // Watches the reading end, while the handler writes to the other one.
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c = 0;
        // Takes one signal per activation; if another byte is waiting, the notifier fires again.
        if (::read(g_signalPipe[0], &c, 1) != 1) return;
        const int sig = c;
        record(Json{{"event", "signal"}, {"signal", signalName(sig)}});
        if (sig == SIGHUP) {
            // Reload: a broken document keeps the running instance.
            Json fresh;
            try {
                fresh = tryLoadConfig(opts, true);
            } catch (const LoadError& e) {
                CoreLog::instance().error(std::string("reload service: ") + e.what());
                return;
            }
            // The old instance must be gone before the new one starts, as both may use the same
            // ports and the second bind would fail. From here on there is nothing to fall back to,
            // so a failed start ends the process.
            runtime.reset();
            runtime = std::make_unique<Runtime>(fresh);
            std::string err = runtime->startServices();
            if (err.empty()) err = runtime->startController();
            if (!err.empty()) {
                runtime.reset();
                fatalExit("start service: " + err);
            }
            return;
        }
        // Only the exact value "1" counts. The check sits behind the reload branch, so SIGHUP
        // still works in this mode.
        if (qEnvironmentVariable("QN_FAKE_CORE_HANG_ON_STOP") == "1") {
            CoreLog::instance().warn(std::string("received ") + signalName(sig) + ", not stopping (injected hang)");
            return;
        }
        // Closes everything and records the exit first, then asks the event loop to end, which
        // makes app.exec() return 0.
        runtime.reset();
        record(Json{{"event", "exit"}, {"code", 0}});
        QCoreApplication::exit(0);
    });
    // Installed only after the socket pair exists, since the handler writes to it straight away.
    // Until this point the default action applies and a stop signal ends the process.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGHUP, onSignal);
    // Writing to a connection the peer has closed now returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Captures the pointer by reference, so a delayed call works on whichever instance is current
    // by then.
    auto finishStart = [&runtime] {
        std::string err = runtime->startController();
        if (!err.empty()) {
            runtime.reset();
            fatalExit("start service: " + err);
        }
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.3fs", CoreLog::instance().elapsedExact());
        CoreLog::instance().info(std::string("sing-box started (") + elapsed + ")");
        // The countdown starts with the "started" line. A value of 0.5 gives 500 ms, and 0 crashes
        // on the next pass of the event loop.
        if (qEnvironmentVariableIsSet("QN_FAKE_CORE_EXIT_AFTER")) {
            const double seconds = qEnvironmentVariable("QN_FAKE_CORE_EXIT_AFTER").toDouble();
            QTimer::singleShot(int(seconds * 1000), [] { crash(); });
        }
    };
    const int startDelay = qEnvironmentVariableIntValue("QN_FAKE_CORE_START_DELAY_MS");
    // The timer fires only inside app.exec(), so during the delay the inbounds are already open
    // and signals are handled while the controller is not yet listening.
    if (startDelay > 0) QTimer::singleShot(startDelay, finishStart);
    else finishStart();

    return app.exec();
}

void printUsage() {
    std::fputs("Usage:\n  sing-box [command]\n\nAvailable Commands:\n  check       Check configuration\n"
               "  run         Run service\n  version     Print current version of sing-box\n\n"
               "Flags:\n  -c, --config stringArray             set configuration file path\n"
               "  -C, --config-directory stringArray   set configuration directory path\n"
               "  -D, --directory string               set working directory\n"
               "      --disable-color                  disable color output\n",
               stderr);
}

} // namespace

// Parses the arguments by hand, then applies colour and working directory before running a
// command, because both affect what the commands print and which files they find. Flags may stand
// before or after the command; the first argument that is no known flag becomes the command.
int main(int argc, char** argv) {
    Options opts;
    std::vector<std::string> args(argv + 1, argv + argc);
    Json argvJson = Json::array();
    for (const auto& a : args) argvJson.push_back(a);
    // Recorded before parsing, so a command line that is then rejected still leaves a start event.
    record(Json{{"event", "start"}, {"argv", argvJson}, {"pid", int(::getpid())}});
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Returns the flag's argument in either form: the text after '=' in "--config=a.json", or
        // the next argument, which it consumes by advancing the loop index. A flag at the very end
        // exits with code 1.
        auto value = [&](const std::string& flag) -> std::string {
            if (a.size() > flag.size() && a.compare(0, flag.size() + 1, flag + "=") == 0) return a.substr(flag.size() + 1);
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "Error: flag needs an argument: %s\n", flag.c_str());
                std::exit(1);
            }
            return args[++i];
        };
        // The '=' in the prefix test keeps "--config-directory" out of this branch. The option may
        // be repeated, and each use adds a file.
        if (a == "-c" || a == "--config" || a.rfind("--config=", 0) == 0) opts.configs.push_back(value(a.rfind("--config", 0) == 0 ? "--config" : "-c"));
        else if (a == "-C" || a == "--config-directory" || a.rfind("--config-directory=", 0) == 0) opts.configDir = value(a[1] == '-' ? "--config-directory" : "-C");
        else if (a == "-D" || a == "--directory" || a.rfind("--directory=", 0) == 0) opts.workDir = value(a[1] == '-' ? "--directory" : "-D");
        else if (a == "--disable-color") opts.disableColor = true;
        else if (a == "-n" || a == "--name") opts.nameOnly = true;
        else if (opts.command.empty()) opts.command = a;
        else opts.extra.push_back(a);
    }
    CoreLog::instance().setColor(!opts.disableColor);

    if (!opts.workDir.empty()) {
        // Creates the directory if needed and enters it before any file is read, so relative
        // configuration and cache paths are resolved inside it.
        QDir().mkpath(QString::fromStdString(opts.workDir));
        if (::chdir(opts.workDir.c_str()) != 0) fatalExit("set working directory: chdir " + opts.workDir + ": no such file or directory");
    }

    if (opts.command == "version") {
        if (opts.nameOnly) {
            std::printf("%s\n", coreVersion().c_str());
            return 0;
        }
        std::printf("sing-box version %s\n\nEnvironment: go1.25.7 linux/amd64\n"
                    "Tags: with_gvisor,with_quic,with_dhcp,with_wireguard,with_utls,with_acme,with_clash_api,with_tailscale\n"
                    "Revision: 0000000000000000000000000000000000000000\nCGO: disabled\n",
                    coreVersion().c_str());
        return 0;
    }
    if (opts.command == "check" || opts.command == "run") {
        if (!opts.extra.empty()) {
            std::fprintf(stderr, "Error: unknown command \"%s\" for \"sing-box %s\"\n", opts.extra[0].c_str(), opts.command.c_str());
            printUsage();
            fatalExit("unknown command \"" + opts.extra[0] + "\" for \"sing-box " + opts.command + "\"");
        }
        if (opts.command == "check") {
            // A failure exits inside the call, so reaching the next line means the document
            // loaded. No start checks are made and no port is bound.
            loadConfig(opts, false);
            record(Json{{"event", "exit"}, {"code", 0}});
            return 0;
        }
        return runCommand(opts, argc, argv);
    }
    // No command at all prints the usage and succeeds, while an unknown command prints it and
    // returns 1.
    if (opts.command.empty()) {
        printUsage();
        return 0;
    }
    std::fprintf(stderr, "Error: unknown command \"%s\" for \"sing-box\"\n", opts.command.c_str());
    printUsage();
    return 1;
}
