#include "utils/input_validators.h"

#include "core/config/build_config.h"

#include <QRegularExpression>

namespace qn {

namespace {

const QRegularExpression& emailRegex() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})")));
    return re;
}

const QRegularExpression& ipv4Regex() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))")));
    return re;
}

const QRegularExpression& domainRegex() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((?:[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?\.)*[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)")));
    return re;
}

const QRegularExpression& ipv6Regex() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        R"((([0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}|([0-9a-fA-F]{1,4}:){1,7}:|([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}|)"
        R"(([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}|([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}|)"
        R"(([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}|([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}|)"
        R"([0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})|:((:[0-9a-fA-F]{1,4}){1,7}|:)|)"
        R"(fe80:(:[0-9a-fA-F]{0,4}){0,4}%[0-9a-zA-Z]{1,}|)"
        R"(::(ffff(:0{1,4}){0,1}:){0,1}((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\.){3}(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])|)"
        R"(([0-9a-fA-F]{1,4}:){1,4}:((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\.){3}(25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])))")));
    return re;
}

bool matches(const QRegularExpression& re, const QString& text) { return re.match(text).hasMatch(); }

// The parts of a URI reference (RFC 3986, appendix B), with the authority split further.
struct UriParts {
    QString scheme;
    bool hasAuthority = false;
    QString userInfo;
    bool hasUserInfo = false;
    QString host;  // without brackets
    std::optional<qint64> port;
    QString path;
    bool hasQuery = false;
    bool hasFragment = false;
};

bool validEscapes(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%')) continue;
        if (i + 2 >= text.size() || !isxdigit(text.at(i + 1).toLatin1()) || !isxdigit(text.at(i + 2).toLatin1())) return false;
    }
    return true;
}

// nullopt: the text does not parse as a URI.
std::optional<UriParts> parseUri(const QString& text) {
    static const QRegularExpression re(QStringLiteral(R"(\A(?:([A-Za-z][A-Za-z0-9+.\-]*):)?(?://([^/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?\z)"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const auto m = re.match(text);
    if (!m.hasMatch() || !validEscapes(text)) return std::nullopt;
    UriParts p;
    p.scheme = m.captured(1).toLower();
    p.hasAuthority = m.capturedStart(2) >= 0;
    QString authority = m.captured(2);
    p.path = m.captured(3);
    p.hasQuery = m.capturedStart(4) >= 0;
    p.hasFragment = m.capturedStart(5) >= 0;
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        p.hasUserInfo = true;
        p.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    QString portText;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0) return std::nullopt;
        p.host = authority.mid(1, close - 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) return std::nullopt;
            portText = rest.mid(1);
        }
    } else {
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        p.host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) portText = authority.mid(colon + 1);
        if (p.host.contains(QLatin1Char('[')) || p.host.contains(QLatin1Char(']'))) return std::nullopt;
    }
    if (!portText.isEmpty()) {
        for (QChar c : portText) {
            if (!c.isDigit() || c.unicode() > 0x7f) return std::nullopt;
        }
        bool ok = false;
        const qint64 port = portText.left(12).toLongLong(&ok);
        p.port = ok && portText.size() <= 12 ? port : std::numeric_limits<qint64>::max();
    }
    return p;
}

bool hostMatches(const QString& host) {
    return matches(ipv4Regex(), host) || matches(ipv6Regex(), host) || matches(domainRegex(), host);
}

bool portOutOfRange(const UriParts& p) { return p.port && (*p.port < 1 || *p.port > 65535); }

std::optional<QString> validateTls(const QString& entry) {
    const QString invalid = QStringLiteral("Invalid DNS-over-TLS URL");
    const auto uri = parseUri(entry);
    if (!uri || uri->scheme.isEmpty() || uri->host.isEmpty()) return invalid;
    if (uri->hasUserInfo || !uri->path.isEmpty() || uri->hasQuery || uri->hasFragment)
        return QStringLiteral("Invalid DNS-over-TLS URL (expected tls://hostname[:port])");
    if (portOutOfRange(*uri)) return QStringLiteral("Invalid port number in DNS-over-TLS URL");
    if (!hostMatches(uri->host)) return QStringLiteral("Invalid DNS-over-TLS hostname");
    return std::nullopt;
}

std::optional<QString> validateHttps(const QString& entry) {
    const QString invalid = QStringLiteral("Invalid DNS-over-HTTPS URL");
    const auto uri = parseUri(entry);
    if (!uri || uri->scheme.isEmpty() || uri->host.isEmpty() || uri->hasUserInfo || uri->hasFragment) return invalid;
    if (portOutOfRange(*uri)) return QStringLiteral("Invalid port number in DNS-over-HTTPS URL");
    if (!hostMatches(uri->host)) return QStringLiteral("Invalid DNS-over-HTTPS hostname");
    return std::nullopt;
}

} // namespace

std::optional<QString> InputValidators::validateEmail(const std::optional<QString>& email, const QString& malformedMessage,
                                                      const std::optional<QString>& emptyMessage) {
    if (!email || email->isEmpty()) return emptyMessage.value_or(QStringLiteral("Email is required"));
    if (matches(emailRegex(), email->trimmed())) return std::nullopt;
    return malformedMessage;
}

std::optional<QString> InputValidators::validateDns(const std::optional<QString>& entry, const QString& message) {
    if (!entry || entry->isEmpty()) return message;
    const QString trimmed = entry->trimmed();
    if (trimmed.startsWith(QLatin1String("tls://"))) return validateTls(trimmed);
    if (trimmed.startsWith(QLatin1String("https://"))) return validateHttps(trimmed);
    for (const QString& name : BuildConfig::instance().stringList("publicResolverHosts")) {
        if (trimmed == name || trimmed.endsWith(QLatin1Char('.') + name)) return std::nullopt;
    }
    return validateIpAddress(trimmed, message);
}

std::optional<QString> InputValidators::validateIpAddress(const QString& text, const QString& message) {
    if (text.isEmpty()) return message;
    const QString trimmed = text.trimmed();
    if (matches(ipv4Regex(), trimmed) || matches(ipv6Regex(), trimmed)) return std::nullopt;
    return message;
}

} // namespace qn
