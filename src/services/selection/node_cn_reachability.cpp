/*
 * Derives a verdict on reachability from China out of a node's tags and a given time. One pass
 * over the tags yields verdict and expiry together, and both public queries go through it, so they
 * agree for the same node and time. The dismissal key comes from the node's id and does not look
 * at the tags.
 */
#include "services/selection/node_cn_reachability.h"

#include "core/log/log.h"

#include <QRegularExpression>
#include <QStringList>

namespace qn::NodeCnReachability {

namespace {
// Also keeps the later conversion to milliseconds in range: 8,640,000,000,000 * 1000 is about
// 8.6e15, far below the qint64 limit of about 9.2e18.
constexpr qint64 kMaxStampSeconds = 8640000000000LL;

// Accepts one text or an array and gives trimmed, lower-case tags without duplicates, in their
// first order: "HK, CN-Unreachable hk" becomes "hk" and "cn-unreachable". An array element is not
// split, and one that is no text is taken as its JSON form.
QStringList tagsOf(const Json& node) {
    QStringList out;
    if (!node.is_object()) return out;
    const auto it = node.find("tags");
    if (it == node.end()) return out;
    QStringList raw;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    if (it->is_string()) raw = toQString(it->get<std::string>()).split(separators);
    else if (it->is_array())
        for (const Json& e : *it) raw << (e.is_string() ? toQString(e.get<std::string>()) : QString::fromStdString(e.dump()));
    for (const QString& t : raw) {
        const QString tag = t.trimmed().toLower();
        if (!tag.isEmpty() && !out.contains(tag)) out << tag;
    }
    return out;
}

struct Reading {
    CnReachabilityVerdict verdict = CnReachabilityVerdict::noTag;
    std::optional<QDateTime> expiry;
};

// Stamps are checked even when no claim is present, and one malformed stamp decides the verdict at
// once, whatever the other tags say. Of several valid stamps the last one counts.
Reading read(const Json& node, const QDateTime& now) {
    const QStringList tags = tagsOf(node);
    if (tags.isEmpty()) return {};
    bool claim = false;
    std::optional<QDateTime> expiry;
    static const QString prefix = QStringLiteral("cn-probe-expires=");
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    for (const QString& tag : tags) {
        if (tag == QLatin1String("cn-unreachable")) {
            claim = true;
            continue;
        }
        if (!tag.startsWith(prefix)) continue;
        const QString number = tag.mid(prefix.size());
        bool ok = integer.match(number).hasMatch();
        // The pattern refuses text such as "12x"; a number of digits too long for qint64 passes it
        // and is caught by toLongLong, which clears ok.
        const qint64 seconds = ok ? number.toLongLong(&ok) : 0;
        if (!ok || seconds < -kMaxStampSeconds || seconds > kMaxStampSeconds) {
            log::warn("NodeCnReachability: node tag \"" + tag + "\" carries an invalid Unix timestamp (" +
                      (ok ? QStringLiteral("out of range") : QStringLiteral("unparseable")) +
                      ") — treating the node as UNCLAIMABLE (no card)");
            return {CnReachabilityVerdict::malformedFreshness, std::nullopt};
        }
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
        if (!at.isValid()) {
            log::warn("NodeCnReachability: node tag \"" + tag +
                      "\" passed the range check and still failed to convert (invalid date) — treating the node as UNCLAIMABLE (no card)");
            return {CnReachabilityVerdict::malformedFreshness, std::nullopt};
        }
        expiry = at;
    }
    // A valid stamp without the claim says nothing about the node and reads as noTag.
    if (!claim) return {};
    if (!expiry) {
        log::info(QStringLiteral("NodeCnReachability: node is tagged \"cn-unreachable\" with NO \"cn-probe-expires=<unix>\" stamp — an "
                                 "undated claim is not renderable; no card"));
        return {CnReachabilityVerdict::undatedClaim, std::nullopt};
    }
    // The end is exclusive: with a stamp of 1000, a time of 999.999 s is fresh and 1000 s is
    // expired.
    if (now.toUTC() < *expiry) return {CnReachabilityVerdict::unreachableFresh, expiry};
    return {CnReachabilityVerdict::expired, expiry};
}
} // namespace

CnReachabilityVerdict evaluate(const Json& node, const QDateTime& now) { return read(node, now).verdict; }

std::optional<QDateTime> renderableExpiryOf(const Json& node, const QDateTime& now) {
    const Reading r = read(node, now);
    // An expired claim also carries its expiry in the reading, which is withheld here.
    if (r.verdict != CnReachabilityVerdict::unreachableFresh) return std::nullopt;
    return r.expiry;
}

std::optional<QString> dismissKeyFor(const Json& node) {
    if (!node.is_object()) return std::nullopt;
    const auto it = node.find("id");
    if (it == node.end() || it->is_null()) return std::nullopt;
    // A numeric id 42 and the text "42" both give "map:42".
    const QString id = it->is_string() ? toQString(it->get<std::string>()) : QString::fromStdString(it->dump());
    if (id.isEmpty()) return std::nullopt;
    return "map:" + id;
}

} // namespace qn::NodeCnReachability
