// A minimal stand-in core inside the test program: started with QN_TEST_CORE=1 and sing-box's
// command line, it serves /version, /proxies and delay tests on the configured controller and
// takes faults from the environment. Runs before main() and never returns to the test runner.
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <iterator>
#include <vector>

namespace {
// The handler does nothing but set this flag, as little else is allowed inside a signal handler.
// The loop in runCore looks at it on each pass, so SIGTERM leads to a normal return with code 0.
volatile sig_atomic_t gTerm = 0;
void onTerm(int) { gTerm = 1; }

// The monotonic clock keeps a change of the wall clock from moving the timed exit. For example, 3
// s and 250000000 ns give 3250.
long long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void respond(int fd, int status, const std::string& body) {
    const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 404 ? "Not Found" : "Error";
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ssize_t off = 0;
    // A socket may take fewer bytes than offered, so the rest is sent from the new offset. An
    // error drops the remainder, as nobody is left to tell.
    while (off < ssize_t(r.size())) {
        const ssize_t n = ::write(fd, r.data() + off, r.size() - size_t(off));
        if (n <= 0) break;
        off += n;
    }
}

// Answers one request on a connection that the caller closes. Only the header block matters: a
// request body is neither awaited nor looked at.
void serve(int client, const std::string& secret, const char* logPath) {
    std::string req;
    char buf[4096];
    // The header may arrive in several pieces. A peer that closes before the blank line gets no
    // answer and leaves no log entry.
    while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) return;
        req.append(buf, size_t(n));
    }
    const std::string line = req.substr(0, req.find("\r\n"));
    std::string auth;
    // 17 is the length of the searched text with its leading line break. The search for the end of
    // the value starts at p + 2, past that same break, or it would find it again. The header name
    // is matched with its exact case.
    if (auto p = req.find("\r\nAuthorization: "); p != std::string::npos)
        auth = req.substr(p + 17, req.find("\r\n", p + 2) - (p + 17));
    // Logged ahead of the secret check, so refused requests show up in the log too.
    if (logPath) {
        std::ofstream log(logPath, std::ios::app);
        log << line << " | " << auth << "\n";
    }
    if (!secret.empty() && auth != "Bearer " + secret) return respond(client, 401, R"({"message":"Unauthorized"})");
    const auto sp1 = line.find(' ');
    // For "GET /proxies/proxy/delay?timeout=5 HTTP/1.1", sp1 is 3, the target runs from index 4 to
    // the next space, and the path ends before the question mark.
    const std::string target = line.substr(sp1 + 1, line.find(' ', sp1 + 1) - sp1 - 1);
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/version") return respond(client, 200, R"({"meta":true,"premium":true,"version":"sing-box 1.12.24"})");
    if (path == "/proxies/proxy") return respond(client, 200, R"({"type": "Selector", "name": "proxy", "udp": true, "history": [], "now": "auto", "all": ["auto","node_1"]})");
    if (path == "/proxies/auto") return respond(client, 200, R"({"type":"URLTest","name":"auto","udp":true,"history":[{"time":"x","delay":42}],"now":"node_1","all":["node_1"]})");
    if (path == "/proxies/node_1") return respond(client, 200, R"({"type":"VLESS","name":"node_1","udp":true,"history":[{"time":"x","delay":42}]})");
    if (path == "/proxies/proxy/delay" || path == "/proxies/node_1/delay") return respond(client, 200, R"({"delay":55})");
    respond(client, 404, R"({"message":"Resource not found"})");
}

int runCore(const char* configPath) {
    std::ifstream in(configPath);
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. A file that cannot be opened ends up there as well.
    const auto config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded()) {
        std::fprintf(stderr, "FATAL[0000] decode config at %s: invalid\n", configPath);
        return 1;
    }
    if (const char* failText = std::getenv("QN_TESTCORE_FAIL")) {
        std::fprintf(stderr, "\x1b[31mFATAL\x1b[0m[0000] %s\n", failText);
        return 1;
    }
    // Set before the "started" line is printed, so a SIGTERM sent by someone who has read that
    // line finds the chosen behaviour in place.
    if (std::getenv("QN_TESTCORE_IGNORE_TERM")) std::signal(SIGTERM, SIG_IGN);
    else std::signal(SIGTERM, onTerm);
    // -1 means no timed exit, while 0 ends the core on the first pass of the loop.
    const long long exitAfter = std::getenv("QN_TESTCORE_EXIT_AFTER_MS") ? std::atoll(std::getenv("QN_TESTCORE_EXIT_AFTER_MS")) : -1;
    const char* logPath = std::getenv("QN_TESTCORE_LOG");

    int listenFd = -1;
    std::string secret;
    if (config.contains("experimental") && config["experimental"].contains("clash_api")) {
        const auto& clash = config["experimental"]["clash_api"];
        secret = clash.value("secret", "");
        const std::string controller = clash.value("external_controller", "");
        const int port = std::atoi(controller.substr(controller.rfind(':') + 1).c_str());
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, 16) != 0) {
            std::fprintf(stderr, "FATAL[0000] start service: finish-start clash server: external controller listen error: bind: address already in use\n");
            return 1;
        }
    }
    // Comes after listen(), so whoever sees this line can connect to the controller at once.
    std::fprintf(stderr, "INFO[0000] sing-box started (0.01s)\n");
    std::fflush(stderr);
    const long long started = nowMs();
    while (!gTerm) {
        if (exitAfter >= 0 && nowMs() - started >= exitAfter) {
            std::fprintf(stderr, "ERROR[0001] router: something broke\n");
            std::fprintf(stderr, "panic: runtime error: invalid memory address\n");
            return 2;
        }
        if (listenFd < 0) {
            ::usleep(20000);
            continue;
        }
        pollfd p{listenFd, POLLIN, 0};
        // The 20 ms limit lets the loop return to the stop flag and the timed exit while no client
        // connects.
        if (::poll(&p, 1, 20) > 0) {
            const int client = ::accept(listenFd, nullptr, nullptr);
            if (client >= 0) {
                serve(client, secret, logPath);
                ::close(client);
            }
        }
    }
    return 0;
}

// As a constructor it runs while the program is loaded. Without the flag it returns and the tests
// run as usual; with it every path ends in _Exit.
__attribute__((constructor)) void maybeActAsCore() {
    const char* flag = std::getenv("QN_TEST_CORE");
    if (!flag || std::strcmp(flag, "1") != 0) return;
    std::ifstream cmdline("/proc/self/cmdline");
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // The kernel separates the arguments with NUL bytes: "core\0run\0-c\0f\0" gives four entries.
    // A last piece without its NUL is taken to the end.
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    if (args.size() >= 2 && args[1] == "version") {
        std::printf("sing-box version 1.12.24\n\nEnvironment: test\n");
        std::fflush(stdout);
        // _Exit skips the flushing of streams, hence the fflush before it.
        std::_Exit(0);
    }
    if (args.size() >= 4 && args[1] == "run" && args[2] == "-c") {
        const int code = runCore(args[3].c_str());
        std::fflush(stderr);
        std::_Exit(code);
    }
    std::_Exit(64);
}
} // namespace
