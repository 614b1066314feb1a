/*
 * Works on decoded pairs: redact splits the query and the fragment at '&' and '=', decodes each
 * piece strictly, asks isSensitiveKey about each key and writes the pairs back encoded, with kMask
 * in place of a secret value. redactString wraps this for plain text. Reading is all or nothing,
 * so one undecodable component makes splitQuery give up on the whole string.
 */
#include "utils/uri_redactor.h"

#include <QStringList>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qn {
namespace {

const QStringList& sensitiveKeys() {
    // Entries are in lower case because isSensitiveKey lowers the key before it looks here.
    static const QStringList keys = {
        QStringLiteral("password"),      QStringLiteral("password2"),     QStringLiteral("token"),
        QStringLiteral("access_token"),  QStringLiteral("refresh_token"), QStringLiteral("id_token"),
        QStringLiteral("client_secret"), QStringLiteral("secret"),        QStringLiteral("api_key"),
        QStringLiteral("api_secret"),    QStringLiteral("apikey"),        QStringLiteral("email"),
        QStringLiteral("data"),  // the panel module's encoded credentials
    };
    return keys;
}

// Gives 0 to 15, or -1 for any other character, which percentDecode takes as a broken escape.
int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Strict percent-decoding of UTF-8; nullopt on a broken escape or invalid UTF-8.
std::optional<QString> percentDecode(const QString& text, bool plusIsSpace) {
    // Bytes are collected first and decoded together, because one character may span several
    // escapes: "%C3%A9" is two bytes but a single letter.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%')) {
            // Both digits must lie inside the text: in "a%4" the sign is at index 1, and 1 + 2
            // reaches the size 3, so it is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text.at(i + 1)), lo = hexValue(text.at(i + 2));
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, the slash.
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else if (plusIsSpace && c == QLatin1Char('+')) {
            bytes.append(' ');
        } else {
            bytes.append(QString(c).toUtf8());
        }
    }
    QString decoded = QString::fromUtf8(bytes);
    // fromUtf8 does not fail on invalid bytes but puts in U+FFFD, so one that the input did not
    // hold literally is taken as a decoding error.
    if (decoded.contains(QChar::ReplacementCharacter) && !text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    return decoded;
}

// Form-style encoding of a query component.
QString encodeQueryComponent(const QString& text) {
    // Spaces are left out of the escaping so that they can become '+'. A literal plus is already
    // "%2B" by then, which keeps the two apart: "a b+c" gives "a+b%2Bc".
    QByteArray encoded = QUrl::toPercentEncoding(text, QByteArray(" "));
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

using Pairs = std::vector<std::pair<QString, QString>>;

// Reads "k=v&k2=v2"; nullopt when a component cannot be decoded.
std::optional<Pairs> splitQuery(const QString& query) {
    Pairs pairs;
    for (const QString& part : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // The first '=' divides the part, so "k=a=b" has the value "a=b". A part without one is a
        // key with an empty value.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString rawKey = eq < 0 ? part : part.left(eq);
        const QString rawValue = eq < 0 ? QString() : part.mid(eq + 1);
        auto key = percentDecode(rawKey, true);
        auto value = percentDecode(rawValue, true);
        if (!key || !value) return std::nullopt;
        pairs.emplace_back(*key, *value);
    }
    return pairs;
}

} // namespace

bool UriRedactor::isSensitiveKey(const QString& key) {
    QString current = key;
    // Checks the key as given and after one and two further decodings, so a key escaped twice is
    // still recognised: "%2574oken" becomes "%74oken", then "token". It stops early when decoding
    // fails or changes nothing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (sensitiveKeys().contains(current.toLower())) return true;
        if (attempt == 2) break;
        auto decoded = percentDecode(current, false);
        if (!decoded || *decoded == current) return false;
        current = *decoded;
    }
    return false;
}

QUrl UriRedactor::redact(const QUrl& uri) {
    QUrl out = uri;
    if (uri.hasQuery()) {
        // The encoded form is needed because splitting comes before decoding: an escaped "%26"
        // inside a value must not count as a separator.
        const auto pairs = splitQuery(uri.query(QUrl::FullyEncoded));
        if (pairs) {
            // Values of one key stay together, keys in order of first appearance.
            std::vector<std::pair<QString, QStringList>> grouped;
            // "a=1&b=2&a=3" becomes "a=1&a=3&b=2". Keys are compared decoded, so "a" and "%61"
            // share a group.
            for (const auto& [k, v] : *pairs) {
                auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == k; });
                if (it == grouped.end()) grouped.push_back({k, {v}});
                else it->second << v;
            }
            QStringList parts;
            for (const auto& [k, values] : grouped) {
                const bool sensitive = isSensitiveKey(k);
                for (const QString& v : values)
                    parts << encodeQueryComponent(k) + QLatin1Char('=') +
                                 (sensitive ? QString::fromLatin1(kMask) : encodeQueryComponent(v));
            }
            // The parts are already percent-encoded; TolerantMode keeps their escapes, where
            // DecodedMode would encode the '%' signs again.
            out.setQuery(parts.join(QLatin1Char('&')), QUrl::TolerantMode);
        } else {
            // A query we cannot read is not sent at all.
            out.setQuery(QString::fromLatin1(kMask), QUrl::TolerantMode);
        }
    }
    // User name and password are replaced together by one mask.
    if (!uri.userInfo().isEmpty()) out.setUserInfo(QString::fromLatin1(kMask));

    const QString fragment = uri.fragment(QUrl::FullyEncoded);
    if (!fragment.isEmpty()) {
        const auto pairs = splitQuery(fragment);
        // A plain anchor such as "#section" also reads as a key with an empty value. Rewriting it
        // would yield "section=", so a fragment without a sensitive key is left alone.
        if (pairs && !pairs->empty() &&
            std::any_of(pairs->begin(), pairs->end(), [](const auto& p) { return isSensitiveKey(p.first); })) {
            QStringList parts;
            // Unlike in the query, the pairs keep their original order here.
            for (const auto& [k, v] : *pairs)
                parts << encodeQueryComponent(k) + QLatin1Char('=') +
                             (isSensitiveKey(k) ? QString::fromLatin1(kMask) : encodeQueryComponent(v));
            out.setFragment(parts.join(QLatin1Char('&')), QUrl::TolerantMode);
        }
    }
    return out;
}

QString UriRedactor::redactString(const QString& text) {
    const QUrl uri(text, QUrl::TolerantMode);
    if (!uri.isValid()) return text;
    const QUrl redacted = redact(uri);
    // Returning the input itself keeps the caller's spelling, which toString could normalise.
    if (redacted == uri) return text;
    return redacted.toString(QUrl::FullyEncoded);
}

} // namespace qn
