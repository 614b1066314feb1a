/*
 * Checks setting and node values against what the proxy core accepts, then replaces or reports the
 * ones that fail. The text checks are scans that keep no state, while the log record behind
 * normaliseCoreSettings is shared by the whole process and guarded by a mutex.
 * normaliseCoreSettings edits the settings in place, and outboundRefusal walks a node's JSON and
 * stops at the first bad value. An empty optional means "refused" from tunStack and
 * hysteriaServerPorts but "accepted" from outboundRefusal.
 */
#include "services/vpn/config/core_values.h"

#include "core/log/log.h"
#include "utils/reality_values.h"

#include <mutex>

namespace qn::core_values {

namespace {

// ASCII digits only. QChar::isDigit would also take digits of other scripts, and the subtraction
// of '0' in the callers would then give wrong numbers.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Nanoseconds per unit; 0 for a unit the core does not know.
long double unitNanoseconds(QStringView unit) {
    if (unit == u"ns") return 1;
    // Micro has two code points that look alike, the micro sign and the Greek mu, so both are
    // matched beside the plain "us".
    if (unit == u"us" || unit == u"\u00b5s" || unit == u"\u03bcs") return 1e3;
    if (unit == u"ms") return 1e6;
    if (unit == u"s") return 1e9;
    if (unit == u"m") return 60e9;
    if (unit == u"h") return 3600e9;
    return 0;
}

// The last bad value logged for each setting: a value is reported once while it stays, not once per
// builder that loads the generation settings.
struct Reported {
    std::mutex lock;
    std::optional<QString> hopInterval;
    std::optional<QString> stack;
};

// Built on first use; C++ makes the initialisation of a local static safe when several threads
// arrive together.
Reported& reported() {
    static Reported r;
    return r;
}

// The member pointer picks which setting's slot to compare, so both settings share one lock and
// one routine. An unset slot differs from an empty string, so an empty value is still reported the
// first time. Only the last value is held: bad values A, B, A give three reports.
bool firstReport(std::optional<QString> Reported::*slot, const QString& value) {
    Reported& r = reported();
    std::lock_guard guard(r.lock);
    if (r.*slot == value) return false;
    r.*slot = value;
    return true;
}

QString shown(const QString& value) { return value.size() > 32 ? value.left(32) + QStringLiteral("…") : value; }

} // namespace

// Sums number and unit pairs: "1m30s" gives 60e9 + 30e9 = 90e9 nanoseconds. Spaces are not
// trimmed, so " 5s" fails for want of a digit and "5s " fails because its unit reads as "s ".
bool isDuration(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (n > 0 && text[0] == QLatin1Char('+')) ++i;
    if (i == n) return false;
    long double total = 0;
    while (i < n) {
        long double value = 0;
        int digits = 0;
        // Digits before and after the point share one count, so ".5s" and "5.s" both pass while a
        // lone "." has none and is refused. Floating point lets a very long number grow past the
        // limit checked at the end instead of wrapping round.
        for (; i < n && isDigit(text[i]); ++i, ++digits) value = value * 10 + (text[i].unicode() - '0');
        if (i < n && text[i] == QLatin1Char('.')) {
            long double scale = 0.1L;
            for (++i; i < n && isDigit(text[i]); ++i, ++digits, scale /= 10) value += scale * (text[i].unicode() - '0');
        }
        if (digits == 0) return false;
        // The unit runs up to the next digit or point and is looked up whole, so "ms" is never
        // taken for "m" followed by a stray "s".
        const qsizetype unitFrom = i;
        while (i < n && !isDigit(text[i]) && text[i] != QLatin1Char('.')) ++i;
        const long double unit = unitNanoseconds(text.mid(unitFrom, i - unitFrom));
        if (unit == 0) return false;
        total += value * unit;
    }
    // The core keeps a duration in a signed 64-bit count of nanoseconds.
    return total <= 9223372036854775807.0L;
}

std::optional<QString> tunStack(const QString& text) {
    const QString stack = text.trimmed().toLower();
    if (stack == QLatin1String("system") || stack == QLatin1String("gvisor") || stack == QLatin1String("mixed")) return stack;
    return std::nullopt;
}

bool isRealityPublicKey(std::string_view key) { return reality_values::isPublicKey(key); }
bool isRealityPublicKey(QStringView key) { return reality_values::isPublicKey(key); }
bool isRealityShortId(std::string_view shortId) { return reality_values::isShortId(shortId); }
bool isRealityShortId(QStringView shortId) { return reality_values::isShortId(shortId); }
// The match is exact, with no trimming or change of case, so "TCP" is refused.
bool isHysteriaNetwork(QStringView network) { return network == u"tcp" || network == u"udp"; }

std::optional<Json> hysteriaServerPorts(const QString& clientPortRange) {
    // One pass over the text: parts split by ",", each "a-b", "a:b" or a single port, spaces around.
    const QChar* c = clientPortRange.constData();
    const QChar* const end = c + clientPortRange.size();
    auto skipSpaces = [&] {
        while (c < end && c->isSpace()) ++c;
    };
    // Returns -1 for a missing, overlong or out-of-range port. The loop stops after a sixth digit,
    // which is enough to tell that the number is too long and keeps the int from overflowing.
    auto readPort = [&]() -> int {
        skipSpaces();
        int value = 0, digits = 0;
        for (; c < end && isDigit(*c) && digits <= 5; ++c, ++digits) value = value * 10 + (c->unicode() - '0');
        skipSpaces();
        return digits == 0 || digits > 5 || value < 1 || value > 65535 ? -1 : value;
    };
    Json out = Json::array();
    while (c < end) {
        skipSpaces();
        // Empty parts are skipped, so ",443," gives the same result as "443".
        if (c < end && *c == QLatin1Char(',')) {
            ++c;
            continue;
        }
        if (c == end) break;
        const int start = readPort();
        // A single port becomes a range of one: "443" is written as "443:443".
        int last = start;
        if (c < end && (*c == QLatin1Char('-') || *c == QLatin1Char(':'))) {
            ++c;
            last = readPort();
        }
        // After a part only a comma or the end may follow, so "1-2-3" and "443 444" fail. One bad
        // part discards the whole list, including the ranges already read.
        if (start < 0 || last < 0 || start > last || (c < end && *c != QLatin1Char(','))) return std::nullopt;
        out.push_back(std::to_string(start) + ':' + std::to_string(last));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<QString> outboundRefusal(const Json& outbound) {
    if (!outbound.is_object()) return std::nullopt;
    if (const auto tls = outbound.find("tls"); tls != outbound.end() && tls->is_object()) {
        const auto reality = tls->find("reality");
        if (reality != tls->end() && reality->is_object()) {
            const auto enabled = reality->find("enabled");
            // The key and short id matter only when REALITY is explicitly switched on; a block
            // with "enabled" absent or false passes unchecked.
            if (enabled != reality->end() && enabled->is_boolean() && enabled->get<bool>()) {
                const auto key = reality->find("public_key");
                // The tests run in this order because get_ref throws on a value that is not a
                // string. A missing key is refused, whereas a missing short_id is accepted below.
                if (key == reality->end() || !key->is_string() || !isRealityPublicKey(key->get_ref<const std::string&>()))
                    return QString::fromLatin1(kBadRealityKey);
                const auto shortId = reality->find("short_id");
                if (shortId != reality->end() && shortId->is_string() &&
                    !isRealityShortId(shortId->get_ref<const std::string&>()))
                    return QString::fromLatin1(kBadRealityShortId);
            }
        }
    }
    const auto type = outbound.find("type");
    if (type != outbound.end() && *type == "hysteria2") {
        const auto network = outbound.find("network");
        if (network != outbound.end()) {
            auto known = [](const Json& v) { return v.is_string() && (v == "tcp" || v == "udp"); };
            bool ok = known(*network);
            // A list passes when each entry is known, so ["tcp","udp"] and an empty list pass and
            // ["tcp","quic"] is refused. A node with no network at all is accepted too.
            if (network->is_array()) {
                ok = true;
                for (const auto& v : *network) ok = ok && known(v);
            }
            if (!ok) return QStringLiteral("its Hysteria2 network %1 is neither tcp nor udp").arg(toQString(network->dump()));
        }
    }
    return std::nullopt;
}

void normaliseCoreSettings(SavedSettings& settings) {
    if (!isDuration(settings.hopInterval)) {
        // The default is taken from a freshly built SavedSettings, so it follows that type and is
        // not repeated here.
        const QString fallback = SavedSettings().hopInterval;
        if (firstReport(&Reported::hopInterval, settings.hopInterval))
            log::warn(QStringLiteral("⚠️ [ConfigAdapter] Hop interval \"%1\" is not a duration the core reads (a number "
                                     "with a unit, such as 5s) — using %2 for config generation (stored settings unchanged)")
                          .arg(shown(settings.hopInterval), fallback));
        settings.hopInterval = fallback;
    }
    if (const auto stack = tunStack(settings.stackType)) {
        // The normalised form is written back, so " gVisor " reaches the config as "gvisor".
        settings.stackType = *stack;
    } else {
        const QString fallback = SavedSettings().stackType;
        if (firstReport(&Reported::stack, settings.stackType))
            log::warn(QStringLiteral("⚠️ [ConfigAdapter] TUN stack \"%1\" is not one of system, gvisor, mixed — using %2 "
                                     "for config generation (stored settings unchanged)")
                          .arg(shown(settings.stackType), fallback));
        settings.stackType = fallback;
    }
}

} // namespace qn::core_values
