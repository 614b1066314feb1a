/*
 * Works out which country a node belongs to and turns the answer into a code, a display name or a
 * region. A node record is asked for its own region or country first, and its name is searched
 * when that gives nothing. Name searches run on upper-cased text: names that begin with a product
 * word take a stricter set of patterns, and a captured pair of letters counts once it is found in
 * the code set. The sets, the word table and the patterns are built on first use and shared by
 * later calls. getCountryFromName stands apart from this path, with its own lower-case tables and
 * a region as its result.
 */
#include "models/products/country.h"

#include "app_localizations.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace qn {

namespace {

// Look-ups here are case-sensitive, so callers upper-case their text first. Both UK and GB are
// members, while UN is not, which keeps a literal UN in a name from passing as a country.
const QSet<QString>& validCodes() {
    static const QSet<QString> codes = [] {
        const char* list =
            "US JP UK GB CN HK SG TW AU NZ DE CA IN KR FR IT ES NL SE NO DK FI CH AT BE IE PT GR PL CZ HU RO BG HR "
            "SI SK LT LV EE LU MT CY RU UA TR BR MX AR CL PE CO VE EC UY PY BO GY SR GF FK ZA EG NG KE GH CI SN ML "
            "BF NE TD SD ET SO DJ ER YE OM AE SA QA BH KW JO IL LB SY IQ IR AF PK BD LK MV NP BT MM TH LA KH VN PH "
            "MY ID TL PG FJ NC VU SB TO WS KI TV NR PW MH FM CK NU TK AS GU MP VI PR DO HT JM BB GD LC VC AG KN DM "
            "TT BZ GT SV HN NI CR PA CU BS TC AI VG BM KY AW CW SX BL MF GP MQ RE YT SC MU KM MG ZW ZM MW TZ RW BI "
            "AO MZ NA BW LS SZ";
        QSet<QString> s;
        for (const QString& c : QString::fromLatin1(list).split(QLatin1Char(' '))) s.insert(c);
        return s;
    }();
    return codes;
}

// The words are upper-case because getCountryCodeFromString upper-cases its input before the
// look-up. A code may have more than one row, as NL does; the rows then simply add up.
struct WordRow {
    const char* code;
    const char* words;  // '|'-separated
};

// Tried in this order; the first row that holds the word wins.
constexpr WordRow kWords[] = {
    {"US", "USA|UNITED STATES|UNITED STATES OF AMERICA"},
    {"GB", "UK|EN|ENGLAND|UNITED KINGDOM|GREAT BRITAIN"},
    {"IN", "INDIA|BHARAT"},
    {"UN", "GLOBAL|WORLD|INTERNATIONAL"},
    {"JP", "JAPAN|NIPPON"},
    {"CN", "CHINA|ZHONGGUO"},
    {"HK", "HONG KONG"},
    {"SG", "SINGAPORE"},
    {"TW", "TAIWAN"},
    {"AU", "AUSTRALIA"},
    {"DE", "GERMANY|DEUTSCHLAND"},
    {"CA", "CANADA"},
    {"KR", "KOREA|SOUTH KOREA|REPUBLIC OF KOREA"},
    {"FR", "FRANCE"}, {"IT", "ITALY"}, {"ES", "SPAIN"}, {"NL", "NETHERLANDS"}, {"SE", "SWEDEN"},
    {"NO", "NORWAY"}, {"DK", "DENMARK"}, {"FI", "FINLAND"}, {"CH", "SWITZERLAND"}, {"AT", "AUSTRIA"},
    {"BE", "BELGIUM"}, {"IE", "IRELAND"}, {"PT", "PORTUGAL"}, {"GR", "GREECE"}, {"PL", "POLAND"},
    {"CZ", "CZECH REPUBLIC|CZECHIA"},
    {"HU", "HUNGARY"}, {"RO", "ROMANIA"}, {"BG", "BULGARIA"}, {"HR", "CROATIA"}, {"SI", "SLOVENIA"},
    {"SK", "SLOVAKIA"}, {"LT", "LITHUANIA"}, {"LV", "LATVIA"}, {"EE", "ESTONIA"}, {"LU", "LUXEMBOURG"},
    {"MT", "MALTA"}, {"CY", "CYPRUS"},
    {"VN", "VIETNAM|VIET NAM"},
    {"AE", "DUBAI|UAE|UNITED ARAB EMIRATES"},
    {"MY", "MALAYSIA"}, {"TH", "THAILAND"}, {"KH", "CAMBODIA"},
    {"BR", "BRAZIL|BRASIL"},
    {"ID", "INDONESIA"},
    {"NL", "HOLLAND"},
};

// Without this list the letters at the start of such a word could be read as a country: IEPL would
// give IE and PROXY would give PR, both valid codes.
constexpr const char* kExcludedPrefixes[] = {
    "IEPL", "IPLC", "HAYABUSA", "FAST", "IPV6", "IPV4", "SPEED", "TURBO", "ULTRA", "SUPER", "PREMIUM",
    "VIP", "PRO", "PLUS", "LITE", "BASIC", "STANDARD", "ADVANCED", "EXPRESS", "DIRECT", "RELAY", "PROXY",
    "SERVER", "NODE", "TUNNEL", "BRIDGE", "GATEWAY", "ENDPOINT", "DATACENTER", "CDN", "EDGE", "CORE"};

// The size is tested first, so the two index reads stay in range for an empty or one-letter
// string. Lower-case letters fail the test.
bool twoAsciiLetters(const QString& s) {
    return s.size() == 2 && s[0] >= QLatin1Char('A') && s[0] <= QLatin1Char('Z') && s[1] >= QLatin1Char('A') &&
           s[1] <= QLatin1Char('Z');
}

// The order goes from strict to loose, and the first pattern whose letters are a valid code wins.
// In "TOKYO JP 1" the third pattern finds JP between spaces; were the fifth one tried earlier, it
// would take the leading TO, which is also a valid code.
const QList<QRegularExpression>& namePatterns() {
    static const QList<QRegularExpression> p = {
        QRegularExpression(QStringLiteral("^\\[.*?\\]([A-Z]{2})-")),
        QRegularExpression(QStringLiteral("^([A-Z]{2})[-\\s]")),
        QRegularExpression(QStringLiteral("[-\\s]([A-Z]{2})[-\\s]")),
        QRegularExpression(QStringLiteral("[-\\s]([A-Z]{2})$")),
        QRegularExpression(QStringLiteral("^([A-Z]{2})")),
        QRegularExpression(QStringLiteral("([A-Z]{2})\\d+")),
        QRegularExpression(QStringLiteral("([A-Z]{2})_")),
        QRegularExpression(QStringLiteral("([A-Z]{2})\\.")),
    };
    return p;
}

// Each pattern wants a separator before the two letters, so the excluded word at the start cannot
// supply them. "IEPL-HK-01" gives HK by the first pattern and "IEPL HK01" by the third.
const QList<QRegularExpression>& excludedPatterns() {
    static const QList<QRegularExpression> p = {
        QRegularExpression(QStringLiteral("[-\\s_]([A-Z]{2})[-\\s_]")),
        QRegularExpression(QStringLiteral("[-\\s_]([A-Z]{2})$")),
        QRegularExpression(QStringLiteral("[-\\s_]([A-Z]{2})\\d+")),
        QRegularExpression(QStringLiteral("[-\\s_]([A-Z]{2})[A-Z]{3,}")),
    };
    return p;
}

// The word table as one look-up, built once; the first row that holds a word keeps it.
const QHash<QString, QString>& countryWords() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto& row : kWords)
            for (const QString& word : QString::fromLatin1(row.words).split(QLatin1Char('|')))
                if (!t.contains(word)) t.insert(word, QString::fromLatin1(row.code));
        return t;
    }();
    return table;
}

} // namespace

bool _isValidCountryCode(const QString& code) { return validCodes().contains(code); }

// UK has to be tested before the set, which holds it too; otherwise one country would come back
// under two codes and its nodes would be grouped apart.
std::optional<QString> _convertToValidCountryCode(const QString& code) {
    if (code == QLatin1String("UK")) return QStringLiteral("GB");
    if (_isValidCountryCode(code)) return code;
    return std::nullopt;
}

// Compares plain beginnings, not whole words, so "FAST01" counts as well as "FAST-01". The name
// must already be upper-case.
bool _hasExcludedPrefix(const QString& upperName) {
    for (const char* p : kExcludedPrefixes)
        if (upperName.startsWith(QLatin1String(p))) return true;
    return false;
}

// A captured pair that is no country moves the search on to the next pattern: "FAST-XX-JP" first
// yields XX, which is dropped, and then JP from the end of the name.
QString _extractCountryCodeFromExcludedName(const QString& upperName) {
    for (const auto& re : excludedPatterns()) {
        const auto m = re.match(upperName);
        if (!m.hasMatch()) continue;
        if (auto code = _convertToValidCountryCode(m.captured(1))) return *code;
    }
    return QStringLiteral("UN");
}

QString getCountryCodeFromString(const QString& word) {
    const QString w = word.toUpper().trimmed();
    // The whole word goes before its first two letters: CHINA cut to CH would name Switzerland.
    // This look-up also turns UK and EN into GB.
    if (auto it = countryWords().constFind(w); it != countryWords().constEnd()) return it.value();
    if (twoAsciiLetters(w) && _isValidCountryCode(w)) return w;
    // One letter or nothing cannot hold a code. Longer words are then judged by their first two
    // letters, so "HK01" gives HK.
    if (w.size() < 2) return QStringLiteral("UN");
    const QString head = w.left(2);
    if (twoAsciiLetters(head) && _isValidCountryCode(head)) return head;
    return QStringLiteral("UN");
}

// A name with an excluded prefix is settled by the stricter patterns alone; when they find nothing
// the result is UN, without a second try by the general ones.
QString getCountryCodeFromNodeName(const QString& name) {
    const QString n = name.toUpper().trimmed();
    if (_hasExcludedPrefix(n)) return _extractCountryCodeFromExcludedName(n);
    for (const auto& re : namePatterns()) {
        const auto m = re.match(n);
        if (!m.hasMatch()) continue;
        if (auto code = _convertToValidCountryCode(m.captured(1))) return *code;
    }
    return QStringLiteral("UN");
}

QString getLocalizedCountryName(const QString& code, const AppLocalizations& l10n) {
    // Codes for which a catalogue text is asked. UN is among them, so nodes without a country also
    // get a readable name. A code added here needs its matching text in the catalogue.
    static const QSet<QString> named = [] {
        QSet<QString> s;
        for (const QString& c : QStringLiteral("US GB JP DE FR CA AU SG NL SE CH HK KR IT ES IN BR MX AR ZA AE TR RU PL TH "
                                               "ID MY VN PH TW NZ FI NO DK AT BE IE PT GR CZ HU RO BG HR SI SK LT LV EE "
                                               "LU MT CY KH IL EG SA CL CO PE UA CN UN")
                                    .split(QLatin1Char(' ')))
            s.insert(c);
        return s;
    }();
    // The input may be in either case and may use UK. "jp" asks for the text countryNameJP, while
    // "bd", which is not in the set, comes back as BD.
    QString upper = code.toUpper();
    if (upper == QLatin1String("UK")) upper = QStringLiteral("GB");
    if (!named.contains(upper)) return upper;
    return l10n.text(QString(QStringLiteral("countryName") + upper));
}

// The result is empty, not UN, when the region names no country; the classic overload below takes
// that as the sign to search the name. The uk region gives GB, in line with the other functions.
QString countryCodeOfRegion(Country region) {
    switch (region) {
    case Country::jp: return QStringLiteral("JP");
    case Country::us: return QStringLiteral("US");
    case Country::uk: return QStringLiteral("GB");
    case Country::cn: return QStringLiteral("CN");
    case Country::hk: return QStringLiteral("HK");
    case Country::sg: return QStringLiteral("SG");
    case Country::tw: return QStringLiteral("TW");
    case Country::au: return QStringLiteral("AU");
    case Country::de: return QStringLiteral("DE");
    case Country::ca: return QStringLiteral("CA");
    case Country::india: return QStringLiteral("IN");
    case Country::kr: return QStringLiteral("KR");
    case Country::global:
    case Country::unknown: break;
    }
    return {};
}

// The visit picks the overload for the record held. A type added to ProductNode needs an overload
// of its own, or it would convert back to a ProductNode and call this function without end.
QString getCountryCodeFromNode(const ProductNode& node) {
    return std::visit([](const auto& n) { return getCountryCodeFromNode(n); }, node);
}

QString getCountryCodeFromNode(const UserClassicVmessProduct& c) {
    const QString code = countryCodeOfRegion(c.region);
    if (!code.isEmpty()) return code;
    return getCountryCodeFromNodeName(c.name);
}

// A country field that leads to UN does not settle the matter: with country "global" and the name
// "JP-01" the result is JP, from the name.
QString getCountryCodeFromNode(const NewSystemProduct& n) {
    if (n.country && !n.country->isEmpty()) {
        const QString code = getCountryCodeFromString(*n.country);
        if (code != QLatin1String("UN")) return code;
    }
    return getCountryCodeFromNodeName(n.name);
}

// Runs two passes over the lower-cased name: a code at the start followed by a dash or space, then
// a code or country name anywhere. A name that matches neither, an empty one included, is global.
Country getCountryFromName(const QString& name) {
    const QString n = name.toLower();
    struct Prefix {
        const char* p;
        Country c;
    };
    static constexpr Prefix prefixes[] = {{"hk", Country::hk}, {"us", Country::us}, {"uk", Country::uk},
                                          {"cn", Country::cn}, {"sg", Country::sg}, {"jp", Country::jp},
                                          {"tw", Country::tw}, {"au", Country::au}, {"de", Country::de},
                                          {"in", Country::india}, {"ca", Country::ca}};
    // This pass has to come first. "hk-plus 1" is settled here as hk, while the search below would
    // meet the "us" inside "plus" before it reached the hk row.
    for (const auto& p : prefixes) {
        if (n.size() > 2 && n.startsWith(QLatin1String(p.p)) && (n[2] == QLatin1Char('-') || n[2] == QLatin1Char(' ')))
            return p.c;
    }
    struct Sub {
        const char* a;
        const char* b;
        Country c;
    };
    // Row order matters, since the first hit wins: "china" and "singapore" both contain "in", so
    // their rows must stay ahead of India's.
    static constexpr Sub subs[] = {{"us", "united states", Country::us}, {"uk", "united kingdom", Country::uk},
                                   {"cn", "china", Country::cn},         {"hk", "hong kong", Country::hk},
                                   {"sg", "singapore", Country::sg},     {"jp", "japan", Country::jp},
                                   {"tw", "taiwan", Country::tw},        {"au", "australia", Country::au},
                                   {"de", "germany", Country::de},       {"in", "india", Country::india},
                                   {"ca", "canada", Country::ca}};
    for (const auto& s : subs)
        if (n.contains(QLatin1String(s.a)) || n.contains(QLatin1String(s.b))) return s.c;
    return Country::global;
}

} // namespace qn
