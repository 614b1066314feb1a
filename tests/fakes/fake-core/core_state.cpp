/*
 * Builds an in-memory picture of the configured outbounds and answers questions about it. The
 * constructor flattens outbounds and endpoints into one entry list, derives the mode list and log
 * level, and then lays the cached choices over them, so that order matters. Lookups go by tag
 * through find, groups are followed to a concrete member by realTag, and the JSON builders rest on
 * both. A successful change of selection or mode is written to the cache file at once, and the
 * next construction reads it back. Simulated test results come from the environment, read once at
 * construction.
 */
#include "core_state.h"

#include "config_validator.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <set>

namespace fakecore {

using Json = nlohmann::ordered_json;

// The lookup is case-sensitive and uses the configuration's type names, so "block" gives "Reject"
// while "Block" gives "Unknown".
std::string displayType(const std::string& type) {
    static const std::map<std::string, std::string> names = {
        {"direct", "Direct"},       {"dns", "DNS"},         {"socks", "SOCKS"},          {"http", "HTTP"},
        {"shadowsocks", "Shadowsocks"}, {"vmess", "VMess"}, {"trojan", "Trojan"},        {"naive", "Naive"},
        {"wireguard", "WireGuard"}, {"hysteria", "Hysteria"}, {"tor", "Tor"},            {"ssh", "SSH"},
        {"shadowtls", "ShadowTLS"}, {"vless", "VLESS"},     {"tuic", "TUIC"},            {"hysteria2", "Hysteria2"},
        {"anytls", "AnyTLS"},       {"selector", "Selector"}, {"urltest", "URLTest"},    {"block", "Reject"}};
    auto it = names.find(type);
    return it == names.end() ? "Unknown" : it->second;
}

namespace {

// Descends into nested "rules" arrays, so a mode used only inside a logical rule is found too. The
// set removes exact duplicates, but "Rule" and "rule" stay two entries until the caller compares
// them in lower case.
void collectModes(const Json& rules, std::set<std::string>& out) {
    if (!rules.is_array()) return;
    for (const auto& r : rules) {
        if (!r.is_object()) continue;
        if (r.contains("clash_mode") && r["clash_mode"].is_string()) out.insert(r["clash_mode"].get<std::string>());
        if (r.contains("rules")) collectModes(r["rules"], out);
    }
}

std::string lowerText(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char holding
    // a UTF-8 byte can be.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Scripted results: "tag=120,other=timeout,third=error" (see main.cpp).
std::map<std::string, DelayOutcome> scriptedDelays() {
    std::map<std::string, DelayOutcome> out;
    const QByteArray delaysEnv = qgetenv("QN_FAKE_CORE_DELAYS");
    for (const QByteArray& part : delaysEnv.split(',')) {
        // Splitting at the last '=' lets a tag contain one: "a=b=120" gives tag "a=b" and 120 ms.
        // Parts with no '=' or nothing before it are skipped, which also covers an unset variable.
        int eq = part.lastIndexOf('=');
        if (eq <= 0) continue;
        // Decoding happens after the split on commas, so a tag with a comma can be written as
        // "a%2Cb=50".
        std::string tag = QByteArray::fromPercentEncoding(part.left(eq).trimmed()).toStdString();
        QByteArray value = part.mid(eq + 1).trimmed();
        DelayOutcome o;
        bool ok = false;
        int ms = value.toInt(&ok);
        // The word is tested before the number check because it does not parse as one. Zero,
        // negative and unreadable values all become errors, so "x=0" is a failed test and not an
        // instant one.
        if (value == "timeout") o.kind = DelayOutcome::Kind::Timeout;
        else if (!ok || ms <= 0) o.kind = DelayOutcome::Kind::Error;
        else o.delay = ms;
        out[tag] = o;
    }
    return out;
}

} // namespace

// Expects a document whose value types were already checked, since the JSON accessors used here
// throw on a mismatched type.
CoreState::CoreState(const Json& config, std::string cachePath) : cachePath_(std::move(cachePath)) {
    scripted_ = scriptedDelays();
    auto add = [&](const Json& o, size_t i) {
        ProxyEntry e;
        // An untagged entry is known by its position, so the third outbound without a tag is "2".
        e.tag = o.value("tag", std::to_string(i));
        e.type = o.value("type", "");
        if (e.isGroup() && o.contains("outbounds") && o["outbounds"].is_array())
            for (const auto& m : o["outbounds"]) e.members.push_back(m.get<std::string>());
        if (e.type == "urltest") {
            e.url = o.value("url", "https://www.gstatic.com/generate_204");
            // An interval that cannot be parsed falls back to the same three minutes as an absent
            // one.
            e.intervalMs = parseDurationMs(o.value("interval", "3m")).value_or(180000);
        }
        // Only the plain string "tcp" turns UDP off; a list or any other value leaves it on.
        if (o.contains("network") && o["network"] == Json("tcp")) e.udp = false;
        entries_.push_back(std::move(e));
    };
    auto outbounds = config.value("outbounds", Json::array());
    auto endpoints = config.value("endpoints", Json::array());
    // Outbounds go in first so that entries_[i] describes outbounds[i]; the selector loop at the
    // end relies on this. Endpoints continue the numbering: after three outbounds, an untagged
    // first endpoint is "3".
    for (size_t i = 0; i < outbounds.size(); ++i) add(outbounds[i], i);
    for (size_t i = 0; i < endpoints.size(); ++i) add(endpoints[i], outbounds.size() + i);
    // Guarantees at least one entry, which the front() call below needs when no final outbound is
    // named.
    if (entries_.empty()) add(Json{{"type", "direct"}, {"tag", "direct"}}, 0);

    const Json route = config.value("route", Json::object());
    defaultTag_ = route.value("final", "");
    if (defaultTag_.empty()) defaultTag_ = entries_.front().tag;

    // Clash modes: custom ones sorted, then Rule, Global, Direct when used; default mode in front.
    std::set<std::string> used;
    collectModes(route.value("rules", Json::array()), used);
    if (config.contains("dns") && config["dns"].is_object()) collectModes(config["dns"].value("rules", Json::array()), used);
    std::vector<std::string> custom;
    std::vector<std::string> builtin;
    // The set iterates in byte order, which is what sorts the custom modes. For {"Work", "global",
    // "rule"} this leaves "Work" here, and the next loop adds "Rule" and "Global" in their fixed
    // order and spelling.
    for (const auto& m : used) {
        std::string l = lowerText(m);
        if (l != "rule" && l != "global" && l != "direct") custom.push_back(m);
    }
    for (const char* b : {"Rule", "Global", "Direct"})
        if (std::any_of(used.begin(), used.end(), [&](const std::string& m) { return lowerText(m) == lowerText(b); }))
            builtin.push_back(b);
    modes_ = custom;
    modes_.insert(modes_.end(), builtin.begin(), builtin.end());
    std::string defaultMode = "Rule";
    const Json experimental = config.value("experimental", Json::object());
    if (experimental.contains("clash_api") && experimental["clash_api"].is_object())
        defaultMode = experimental["clash_api"].value("default_mode", "Rule");
    if (defaultMode.empty()) defaultMode = "Rule";
    // A default that no rule mentions is put first; one already listed keeps its place. With only
    // "Work" used and the default "Rule", the list becomes "Rule", "Work".
    if (std::find(modes_.begin(), modes_.end(), defaultMode) == modes_.end()) modes_.insert(modes_.begin(), defaultMode);
    mode_ = defaultMode;

    std::string level = config.value("log", Json::object()).value("level", "");
    // A disabled log reports "debug" whatever level is written, as do an empty level and "trace".
    if (level.empty() || level == "trace" || config.value("log", Json::object()).value("disabled", false)) level = "debug";
    if (level == "panic" || level == "fatal") level = "error";
    if (level == "warning") level = "warn";
    logLevel_ = level;

    // Must come after the mode list is complete and before selectors are resolved, as both steps
    // below consult what it loads. A cached mode no longer in the list is ignored.
    loadCache();
    if (!cachedMode_.empty() && std::find(modes_.begin(), modes_.end(), cachedMode_) != modes_.end()) mode_ = cachedMode_;
    for (size_t i = 0; i < outbounds.size(); ++i) {
        ProxyEntry& e = entries_[i];
        if (e.type != "selector") continue;
        auto cached = cachedSelections_.find(e.tag);
        std::string def = outbounds[i].value("default", "");
        // The cached member counts only while it is still in the group. Then comes the configured
        // default, then the first member; a selector without any of these keeps an empty choice.
        if (cached != cachedSelections_.end() &&
            std::find(e.members.begin(), e.members.end(), cached->second) != e.members.end())
            e.now = cached->second;
        else if (!def.empty())
            e.now = def;
        else if (!e.members.empty())
            e.now = e.members.front();
    }
}

// With duplicate tags the first entry wins. The pointer refers into entries_, so it is valid only
// until that vector is resized.
ProxyEntry* CoreState::find(const std::string& tag) {
    for (auto& e : entries_)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Follows choices such as "select" to "auto" to "hk" and returns "hk". An unknown tag, or a group
// with no choice yet, is returned as it stands. The limit of 16 hops ends the walk when groups
// point at each other.
std::string CoreState::realTag(const std::string& tag) {
    std::string current = tag;
    for (int depth = 0; depth < 16; ++depth) {
        ProxyEntry* e = find(current);
        if (!e || !e->isGroup() || e->now.empty()) return current;
        current = e->now;
    }
    return current;
}

namespace {
Json historyJson(const std::optional<DelayRecord>& h) {
    Json arr = Json::array();
    if (!h) return arr;
    // RFC 3339 with fractional seconds (trailing zeros dropped) and the local offset.
    QString base = h->time.toString("yyyy-MM-ddTHH:mm:ss");
    // Padding comes before trimming so the digits keep their weight: 7 ms gives "007", 250 ms
    // gives "25", and 0 ms ends up empty, which drops the dot as well.
    QString frac = QString::number(h->time.time().msec()).rightJustified(3, '0');
    while (frac.endsWith('0')) frac.chop(1);
    // The sign is printed separately from the absolute parts: -210 minutes becomes "-03:30", and
    // 330 becomes "+05:30".
    int offset = h->time.offsetFromUtc() / 60;
    QString zone = offset == 0 ? QString("Z")
                               : QString("%1%2:%3").arg(offset < 0 ? '-' : '+').arg(std::abs(offset) / 60, 2, 10, QChar('0'))
                                     .arg(std::abs(offset) % 60, 2, 10, QChar('0'));
    QString text = base + (frac.isEmpty() ? QString() : "." + frac) + zone;
    arr.push_back(Json{{"time", text.toStdString()}, {"delay", h->delay}});
    return arr;
}
} // namespace

// An unknown tag gives JSON null. A group shows the UDP flag and history of the member it resolves
// to, but its own type and name.
Json CoreState::proxyJson(const std::string& tag) {
    ProxyEntry* e = find(tag);
    if (!e) return nullptr;
    Json o = Json::object();
    o["type"] = displayType(e->type);
    o["name"] = e->tag;
    bool udp = e->udp;
    std::optional<DelayRecord> history = e->history;
    if (e->isGroup()) {
        std::string real = realTag(e->tag);
        // When the walk ends on the group itself or on a tag with no entry, the group's own values
        // are kept.
        if (ProxyEntry* r = find(real); r && r != e) {
            udp = r->udp;
            history = r->history;
        }
    }
    o["udp"] = udp;
    o["history"] = historyJson(history);
    if (e->isGroup()) {
        o["now"] = e->now;
        o["all"] = e->members;
    }
    return o;
}

Json CoreState::globalJson() {
    Json all = Json::array();
    all.push_back(defaultTag_);
    for (const auto& e : entries_) {
        // The default is already at the front, so it is skipped here to avoid listing it twice. It
        // appears even if it is a direct outbound, a type otherwise left out.
        if (e.type == "direct" || e.type == "block" || e.type == "dns" || e.tag == defaultTag_) continue;
        all.push_back(e.tag);
    }
    Json o = Json::object();
    o["all"] = all;
    o["history"] = Json::array();
    o["name"] = "GLOBAL";
    o["now"] = defaultTag_;
    o["type"] = "Fallback";
    o["udp"] = true;
    return o;
}

// Unknown tags and urltest groups get the same refusal, because only selectors can be switched by
// hand.
std::string CoreState::select(const std::string& selector, const std::string& member) {
    ProxyEntry* e = find(selector);
    if (!e || e->type != "selector") return "Must be a Selector";
    if (std::find(e->members.begin(), e->members.end(), member) == e->members.end()) return "Selector update error: not found";
    // Choosing the current member again succeeds without rewriting the cache file.
    if (e->now != member) {
        e->now = member;
        cachedSelections_[selector] = member;
        saveCache();
    }
    return {};
}

// An empty delay clears the history, which is how a failed test is shown. The result is stored on
// the named entry; proxyJson makes it visible on groups that resolve to it.
void CoreState::record(const std::string& tag, std::optional<int> delay) {
    ProxyEntry* e = find(tag);
    if (!e) return;
    if (delay) e->history = DelayRecord{QDateTime::currentDateTime(), *delay};
    else e->history.reset();
}

DelayOutcome CoreState::simulate(const std::string& tag) {
    // Scripted results come first, so they apply even to block outbounds and to tags that do not
    // exist.
    auto it = scripted_.find(tag);
    if (it != scripted_.end()) return it->second;
    ProxyEntry* e = find(tag);
    if (!e || e->type == "block" || e->type == "dns") return {DelayOutcome::Kind::Error, 0};
    // A stable value per tag so repeated runs show the same numbers.
    quint32 h = 2166136261u;
    // This is the 32-bit FNV-1a hash, relying on unsigned wrap-around. The remainder runs from 0
    // to 179, so the delay lies between 20 and 199 ms.
    for (char c : tag) h = (h ^ quint8(c)) * 16777619u;
    return {DelayOutcome::Kind::Ok, int(20 + h % 180)};
}

// An exact match is preferred; otherwise case is ignored, so "global" selects "Global". False
// means that nothing changed, either because the mode is unknown or because it is already active.
bool CoreState::setMode(const std::string& requested) {
    std::string found;
    for (const auto& m : modes_)
        if (m == requested) found = m;
    if (found.empty())
        for (const auto& m : modes_)
            if (lowerText(m) == lowerText(requested)) found = m;
    if (found.empty() || found == mode_) return false;
    mode_ = found;
    cachedMode_ = found;
    saveCache();
    return true;
}

// The cache file keeps the mode and the selector choices across runs, as the core's does.
void CoreState::loadCache() {
    if (cachePath_.empty()) return;
    QFile f(QString::fromStdString(cachePath_));
    if (!f.open(QIODevice::ReadOnly)) return;
    // Parsing with exceptions off turns an empty or damaged file into a non-object, so the state
    // simply starts without cached choices. An empty file is normal on a first run, when the
    // start-up code has just created it.
    Json doc = Json::parse(f.readAll().toStdString(), nullptr, false);
    if (!doc.is_object()) return;
    cachedMode_ = doc.value("mode", "");
    if (doc.contains("selected") && doc["selected"].is_object())
        for (const auto& [k, v] : doc["selected"].items())
            if (v.is_string()) cachedSelections_[k] = v.get<std::string>();
}

void CoreState::saveCache() {
    if (cachePath_.empty()) return;
    Json doc = Json::object();
    doc["mode"] = cachedMode_;
    doc["selected"] = Json::object();
    for (const auto& [k, v] : cachedSelections_) doc["selected"][k] = v;
    // QSaveFile writes to a temporary file and puts it in place on commit, so an interrupted write
    // leaves the previous cache whole. Failures are silent: the change still holds in memory.
    QSaveFile f(QString::fromStdString(cachePath_));
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QByteArray::fromStdString(doc.dump()));
    f.commit();
}

} // namespace fakecore
