#pragma once
// What the controller shows of the running core: outbounds with their groups, selections,
// delay history and the Clash mode.
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fakecore {

struct DelayRecord {
    QDateTime time;
    int delay = 0;
};

struct ProxyEntry {
    std::string tag;
    std::string type;        // configuration type ("selector", "vless", ...)
    std::vector<std::string> members;
    std::string now;
    bool udp = true;
    std::optional<DelayRecord> history;
    // urltest groups
    std::string url;
    double intervalMs = 180000;
    std::map<std::string, qint64> lastTestMs;
    bool testing = false;

    bool isGroup() const { return type == "selector" || type == "urltest"; }
};

// Outcome of one simulated URL test.
struct DelayOutcome {
    enum class Kind { Ok, Timeout, Error } kind = Kind::Ok;
    int delay = 0;
};

class CoreState {
public:
    // config: the decoded document; cachePath: the cache file when experimental.cache_file is on.
    CoreState(const nlohmann::ordered_json& config, std::string cachePath);

    std::vector<ProxyEntry>& entries() { return entries_; }
    ProxyEntry* find(const std::string& tag);
    const std::string& defaultTag() const { return defaultTag_; }

    // The member a connection through `tag` ends on (groups followed to their current choice).
    std::string realTag(const std::string& tag);

    nlohmann::ordered_json proxyJson(const std::string& tag);   // member order as the core writes it
    nlohmann::ordered_json globalJson();

    // Selector switch; "" on success, else the controller's error text.
    std::string select(const std::string& selector, const std::string& member);

    void record(const std::string& tag, std::optional<int> delay);

    // Simulated test result of one outbound (see QN_FAKE_CORE_DELAYS in main.cpp).
    DelayOutcome simulate(const std::string& tag);

    // Clash mode
    const std::vector<std::string>& modes() const { return modes_; }
    const std::string& mode() const { return mode_; }
    bool setMode(const std::string& requested);
    std::string logLevelName() const { return logLevel_; }

private:
    void loadCache();
    void saveCache();

    std::vector<ProxyEntry> entries_;
    std::string defaultTag_;
    std::string cachePath_;
    std::vector<std::string> modes_;
    std::string mode_;
    std::string logLevel_;
    std::map<std::string, std::string> cachedSelections_;
    std::string cachedMode_;
    std::map<std::string, DelayOutcome> scripted_;
};

std::string displayType(const std::string& type);

} // namespace fakecore
