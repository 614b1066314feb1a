#include "utils/credential_redactor.h"

#include <QHash>
#include <algorithm>
#include <optional>
#include <vector>

namespace qn {
namespace {

using Pos = std::optional<qsizetype>;

const char* const kKeywords[] = {
    "proxy-authorization", "authorization", "accesstoken", "access_token", "access-token",
    "refreshtoken",        "refresh_token", "refresh-token", "idtoken",   "id_token",
    "id-token",            "authtoken",     "auth_token",  "auth-token",  "clientsecret",
    "client_secret",       "client-secret", "secretkey",   "secret_key",  "secret-key",
    "privatekey",          "private_key",   "private-key", "apikey",      "api_key",
    "api-key",             "password",      "passwd",      "token",       "secret",
    "uuid",                "email",
};

struct KeywordTable {
    QStringList all;
    QHash<char16_t, std::vector<QString>> byFirstChar;  // longest first
};

const KeywordTable& table() {
    static const KeywordTable t = [] {
        KeywordTable k;
        for (const char* w : kKeywords) k.all << QString::fromLatin1(w);
        for (const QString& w : k.all) k.byFirstChar[w.at(0).unicode()].push_back(w);
        for (auto it = k.byFirstChar.begin(); it != k.byFirstChar.end(); ++it)
            std::stable_sort(it->begin(), it->end(),
                             [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return k;
    }();
    return t;
}

char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool isAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}
bool isWordChar(char16_t c) { return isAsciiAlnum(c) || c == u'_'; }
bool isTchar(char16_t c) {
    if (isAsciiAlnum(c)) return true;
    switch (c) {
    case u'!': case u'#': case u'$': case u'%': case u'&': case u'\'': case u'*': case u'+':
    case u'-': case u'.': case u'^': case u'_': case u'~': case u'`': case u'|':
        return true;
    default:
        return false;
    }
}
bool isQuote(char16_t c) { return c == u'"' || c == u'\''; }
bool isDoubleQuote(char16_t c) { return c == u'"'; }
bool isBareValueChar(char16_t c) {
    return !isSpace(c) && c != u'"' && c != u'&' && c != u'\'' && c != u',' && c != u';' && c != u'}';
}
bool isOpaqueTokenChar(char16_t c) { return !isSpace(c) && c != u'"' && c != u'\'' && c != u',' && c != u';'; }
bool isBareParamChar(char16_t c) { return !isSpace(c) && c != u',' && c != u'"'; }

bool isPowerOfTwo(qsizetype v) { return v > 0 && (v & (v - 1)) == 0; }

// One scan over one text; positions are UTF-16 code units.
class Scanner {
public:
    explicit Scanner(const QString& text) : _t(text), _n(text.size()) {}

    char16_t at(qsizetype i) const { return _t.at(i).unicode(); }

    bool equalsIgnoreAsciiCase(qsizetype i, const QString& keyword) const {
        if (i + keyword.size() > _n) return false;
        for (qsizetype j = 0; j < keyword.size(); ++j)
            if (asciiLower(at(i + j)) != keyword.at(j).unicode()) return false;
        return true;
    }

    // End of the longest keyword at i.
    std::optional<std::pair<qsizetype, const QString*>> matchKeyword(qsizetype i) const {
        const auto& groups = table().byFirstChar;
        auto it = groups.constFind(asciiLower(at(i)));
        if (it == groups.constEnd()) return std::nullopt;
        for (const QString& k : *it)
            if (equalsIgnoreAsciiCase(i, k)) return std::make_pair(i + k.size(), &k);
        return std::nullopt;
    }

    qsizetype skipBackslashes(qsizetype p) const {
        while (p < _n && at(p) == u'\\') ++p;
        return p;
    }
    qsizetype skipSpace(qsizetype p) const {
        while (p < _n && isSpace(at(p))) ++p;
        return p;
    }
    Pos skipRequiredSpace(qsizetype p) const {
        const qsizetype e = skipSpace(p);
        return e > p ? Pos(e) : std::nullopt;
    }
    qsizetype skipQuoteOpener(qsizetype p) const {
        const qsizetype q = skipBackslashes(p);
        if (q < _n && isQuote(at(q))) return q + 1;
        if (p < _n && at(p) == u'\\') return p + 1;
        return p;
    }
    template <typename Pred>
    Pos consumeRun(qsizetype s, Pred pred) const {
        qsizetype p = s;
        while (p < _n && pred(at(p))) ++p;
        return p > s ? Pos(p) : std::nullopt;
    }
    Pos consumeTchars(qsizetype s) const { return consumeRun(s, isTchar); }
    Pos consumeOpaqueToken(qsizetype s) const { return consumeRun(s, isOpaqueTokenChar); }

    // Backslashes directly before j, never counting q itself or anything before it.
    qsizetype backslashesBefore(qsizetype j, qsizetype q) const {
        qsizetype m = 0;
        for (qsizetype k = j - 1; k > q && at(k) == u'\\'; --k) ++m;
        return m;
    }

    qsizetype consumeQuoted(qsizetype q, qsizetype level) const {
        if (!isPowerOfTwo(level + 1)) return _n;
        const char16_t quote = at(q);
        const qsizetype period = 2 * (level + 1);
        for (qsizetype j = q + 1; j < _n; ++j) {
            if (at(j) != quote) continue;
            const qsizetype r = backslashesBefore(j, q) % period;
            if (r == level) return j + 1;
            if (r == 2 * level + 1) continue;
            return _n;
        }
        return _n;
    }

    template <typename Pred>
    Pos tryConsumeQuotedAt(qsizetype s, Pred opens) const {
        const qsizetype q = skipBackslashes(s);
        if (q < _n && opens(at(q))) return consumeQuoted(q, q - s);
        return std::nullopt;
    }

    Pos consumeGenericValue(qsizetype s) const {
        if (auto r = tryConsumeQuotedAt(s, isQuote)) return r;
        return consumeRun(s, isBareValueChar);
    }

    Pos consumeParameterValue(qsizetype s) const {
        if (auto r = tryConsumeQuotedAt(s, isDoubleQuote)) return r;
        return consumeRun(s, isBareParamChar);
    }

    Pos consumeParameter(qsizetype s) const {
        auto p = consumeTchars(s);
        if (!p) return std::nullopt;
        qsizetype q = skipSpace(*p);
        if (q >= _n || at(q) != u'=') return std::nullopt;
        return consumeParameterValue(skipSpace(q + 1));
    }

    Pos consumeSchemeParameterList(qsizetype s) const {
        auto scheme = consumeTchars(s);
        if (!scheme) return std::nullopt;
        auto afterSpace = skipRequiredSpace(*scheme);
        if (!afterSpace) return std::nullopt;
        auto result = consumeParameter(*afterSpace);
        if (!result) return std::nullopt;
        for (;;) {
            const qsizetype p = skipSpace(*result);
            if (p >= _n || at(p) != u',') return result;
            auto next = consumeParameter(skipSpace(p + 1));
            if (!next) return result;
            result = next;
        }
    }

    Pos consumeSchemeToken(qsizetype s) const {
        if (auto scheme = consumeTchars(s)) {
            if (auto afterSpace = skipRequiredSpace(*scheme)) {
                if (auto r = tryConsumeQuotedAt(*afterSpace, isQuote)) return r;
                if (auto r = consumeOpaqueToken(*afterSpace)) return r;
                return consumeOpaqueToken(s);
            }
        }
        return consumeOpaqueToken(s);
    }

    Pos consumeCredentialGrammar(qsizetype s) const {
        if (auto r = consumeSchemeParameterList(s)) return r;
        return consumeSchemeToken(s);
    }

    qsizetype closeWrapperAfter(qsizetype q, qsizetype level, qsizetype g) const {
        if (!isPowerOfTwo(level + 1)) return _n;
        const qsizetype p = skipBackslashes(g);
        if (p < _n && at(p) == at(q) && backslashesBefore(p, q) % (2 * (level + 1)) == level) return p + 1;
        return _n;
    }

    Pos consumeHeaderValue(qsizetype s) const {
        const qsizetype q = skipBackslashes(s);
        if (q < _n && isQuote(at(q))) {
            const qsizetype level = q - s;
            const qsizetype d = consumeQuoted(q, level);
            const Pos g = consumeCredentialGrammar(q + 1);
            if (g && *g > d) return closeWrapperAfter(q, level, *g);
            return d;
        }
        return consumeCredentialGrammar(s);
    }

    Pos consumeSeparatorAndValue(qsizetype p, bool header) const {
        p = skipSpace(skipQuoteOpener(p));
        if (p >= _n || (at(p) != u':' && at(p) != u'=')) return std::nullopt;
        p = skipSpace(p + 1);
        return header ? consumeHeaderValue(p) : consumeGenericValue(p);
    }

    QString run() const {
        QString out;
        bool replaced = false;
        qsizetype i = 0, c = 0;
        while (i < _n) {
            if (i > 0 && isWordChar(at(i - 1))) { ++i; continue; }
            const auto match = matchKeyword(i);
            if (!match) { ++i; continue; }
            const qsizetype k = match->first;
            if (k < _n && isWordChar(at(k))) { ++i; continue; }
            const QString& keyword = *match->second;
            const bool header = keyword == u"authorization" || keyword == u"proxy-authorization";
            const Pos e = consumeSeparatorAndValue(k, header);
            if (!e) { ++i; continue; }
            if (!replaced) out.reserve(_n);
            replaced = true;
            out.append(QStringView(_t).mid(c, i - c));
            out.append(QLatin1String(CredentialRedactor::kReplacement));
            i = c = *e;
        }
        if (!replaced) return _t;
        out.append(QStringView(_t).mid(c));
        return out;
    }

private:
    const QString& _t;
    qsizetype _n;
};

} // namespace

QString CredentialRedactor::redact(const QString& text) { return Scanner(text).run(); }

const QStringList& CredentialRedactor::keywords() { return table().all; }

} // namespace qn
