// Build-time generator of the message catalogue classes.
//
// Reads src/l10n/app_<locale>.arb (English is the template: its order, its keys and the
// "@key" metadata that names and types the arguments), checks every language file against
// it and writes the C++ sources of AppLocalizations, one class per language, the catalogue as
// the view shows it (AppLocalizationsForView) and the QML facing AppLocalizationsQml. Any
// inconsistency fails the build with one line per fault. A language file that does not exist
// yet is not a fault here: its class answers the English texts and the unit tests report the
// catalogue as missing.
//
// Usage: qn_l10n_gen <source dir> <output dir>
//
// The file extension keeps this host tool out of the source glob of the library.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct LocaleInfo {
    std::string code;       // file suffix and locale name
    std::string className;  // AppLocalizationsXx
    std::string fileStem;   // app_localizations_xx
};

const std::vector<LocaleInfo> kLocales = {
    {"en", "AppLocalizationsEn", "app_localizations_en"},
    {"ar", "AppLocalizationsAr", "app_localizations_ar"},
    {"fa", "AppLocalizationsFa", "app_localizations_fa"},
    {"ja", "AppLocalizationsJa", "app_localizations_ja"},
    {"ko", "AppLocalizationsKo", "app_localizations_ko"},
    {"ru", "AppLocalizationsRu", "app_localizations_ru"},
    {"vi", "AppLocalizationsVi", "app_localizations_vi"},
    {"zh", "AppLocalizationsZh", "app_localizations_zh"},
    {"zh_TW", "AppLocalizationsZhTw", "app_localizations_zh_tw"},
};

const std::set<std::string> kCppKeywords = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    // Qt keywords and members of the catalogue classes themselves.
    "signals", "slots", "emit", "foreach", "forever", "localeName", "text", "keys",
    "hasKey", "isPlural", "argumentCount", "source", "viewText", "viewArgument"};

// Names that the QML object may not use for its read functions (members of QObject).
const std::set<std::string> kQObjectMembers = {
    "connect", "disconnect", "deleteLater", "destroyed", "objectName", "setObjectName",
    "parent", "setParent", "children", "event", "eventFilter", "installEventFilter",
    "removeEventFilter", "findChild", "findChildren", "inherits", "isWidgetType",
    "isWindowType", "isQuickItemType", "signalsBlocked", "blockSignals", "thread",
    "moveToThread", "startTimer", "killTimer", "metaObject", "property", "setProperty",
    "dynamicPropertyNames", "bindingStorage", "dumpObjectTree", "dumpObjectInfo", "sender",
    "senderSignalIndex", "receivers", "isSignalConnected", "timerEvent", "childEvent",
    "customEvent", "connectNotify", "disconnectNotify", "tr", "staticMetaObject",
    "objectNameChanged", "setLocale", "languageChanged", "qt_metacall", "qt_metacast"};

const std::set<std::string> kPluralSelectors = {"zero", "one", "two", "few", "many", "other",
                                                "=0", "=1", "=2"};

struct Param {
    std::string name;
    std::string type;  // String, int, Object
};

struct KeySpec {
    std::string key;
    std::vector<Param> params;
    bool plural = false;
};

// A text split into literal runs and placeholders.
struct Segment {
    bool placeholder = false;
    std::string value;  // literal text or placeholder name
};

struct Form {
    std::string selector;
    std::vector<Segment> segments;
};

struct Parsed {
    bool plural = false;
    std::vector<Segment> segments;  // plain or parameterised text
    std::vector<Form> forms;        // plural text
};

std::vector<std::string> gErrors;

void fail(const std::string& where, const std::string& what) { gErrors.push_back(where + ": " + what); }

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits "a {x} b" into segments; reports stray braces.
bool splitSegments(const std::string& text, std::vector<Segment>& out, std::string& error) {
    std::string literal;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            size_t j = i + 1;
            while (j < text.size() && isNameChar(text[j])) ++j;
            if (j == i + 1 || j >= text.size() || text[j] != '}') {
                error = "unbalanced or malformed placeholder near \"" + text.substr(i, 24) + "\"";
                return false;
            }
            if (!literal.empty()) out.push_back({false, literal});
            literal.clear();
            out.push_back({true, text.substr(i + 1, j - i - 1)});
            i = j;
        } else if (c == '}') {
            error = "stray '}' near \"" + text.substr(i > 12 ? i - 12 : 0, 24) + "\"";
            return false;
        } else {
            literal += c;
        }
    }
    if (!literal.empty()) out.push_back({false, literal});
    return true;
}

void skipSpaces(const std::string& s, size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t')) ++i;
}

// Parses "{count, plural, one{...} other{...}}" (the whole text).
bool parsePlural(const std::string& text, std::vector<Form>& forms, std::string& error) {
    const std::string head = "{count, plural,";
    if (text.rfind(head, 0) != 0) {
        error = "a plural message must be \"{count, plural, ...}\"";
        return false;
    }
    size_t i = head.size();
    while (true) {
        skipSpaces(text, i);
        if (i >= text.size()) {
            error = "unterminated plural message";
            return false;
        }
        if (text[i] == '}') {
            ++i;
            break;
        }
        size_t start = i;
        while (i < text.size() && (isNameChar(text[i]) || text[i] == '=')) ++i;
        const std::string selector = text.substr(start, i - start);
        if (!kPluralSelectors.count(selector)) {
            error = "unknown plural form \"" + selector + "\"";
            return false;
        }
        skipSpaces(text, i);
        if (i >= text.size() || text[i] != '{') {
            error = "expected '{' after plural form \"" + selector + "\"";
            return false;
        }
        int depth = 1;
        size_t bodyStart = ++i;
        while (i < text.size() && depth > 0) {
            if (text[i] == '{') ++depth;
            if (text[i] == '}') --depth;
            ++i;
        }
        if (depth != 0) {
            error = "unterminated plural form \"" + selector + "\"";
            return false;
        }
        Form form{selector, {}};
        if (!splitSegments(text.substr(bodyStart, i - 1 - bodyStart), form.segments, error)) return false;
        for (const auto& f : forms) {
            if (f.selector == selector) {
                error = "plural form \"" + selector + "\" given twice";
                return false;
            }
        }
        forms.push_back(std::move(form));
    }
    skipSpaces(text, i);
    if (i != text.size()) {
        error = "text after the plural message";
        return false;
    }
    if (std::none_of(forms.begin(), forms.end(), [](const Form& f) { return f.selector == "other"; })) {
        error = "plural message without an \"other\" form";
        return false;
    }
    return true;
}

std::multiset<std::string> placeholdersOf(const std::vector<Segment>& segments) {
    std::multiset<std::string> out;
    for (const auto& s : segments)
        if (s.placeholder) out.insert(s.value);
    return out;
}

std::string joinNames(const std::multiset<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + ("{" + n + "}");
    return out.empty() ? "none" : out;
}

// Parses and checks one text against the key's definition; English defines the
// placeholders (`english` is null while English itself is checked).
bool parseText(const std::string& where, const KeySpec& def, const std::string& text,
               const Parsed* english, Parsed& out) {
    std::string error;
    out.plural = def.plural;
    if (def.plural) {
        if (!parsePlural(text, out.forms, error)) {
            fail(where, error);
            return false;
        }
        bool ok = true;
        for (const auto& f : out.forms) {
            for (const auto& n : placeholdersOf(f.segments)) {
                if (n != "count") {
                    fail(where, "plural form \"" + f.selector + "\" uses {" + n + "}; only {count} is allowed");
                    ok = false;
                }
            }
            if (f.selector == "other" && !placeholdersOf(f.segments).count("count")) {
                fail(where, "the \"other\" form must show {count}");
                ok = false;
            }
        }
        return ok;
    }
    if (!splitSegments(text, out.segments, error)) {
        fail(where, error);
        return false;
    }
    const auto names = placeholdersOf(out.segments);
    if (!english) {
        for (const auto& n : names) {
            if (std::none_of(def.params.begin(), def.params.end(), [&](const Param& p) { return p.name == n; })) {
                fail(where, "placeholder {" + n + "} is not declared in \"@" + def.key + "\"");
                return false;
            }
        }
        return true;
    }
    const auto expected = placeholdersOf(english->segments);
    if (names != expected) {
        fail(where, "placeholders " + joinNames(names) + " differ from English " + joinNames(expected));
        return false;
    }
    return true;
}

// ---- output helpers -------------------------------------------------------------------

// A UTF-16 C++ literal of UTF-8 text: ASCII stays readable, everything else is escaped so
// that the generated source does not depend on the compiler's source character set.
std::string u16Literal(const std::string& utf8) {
    std::string out = "u\"";
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = 0;
        int len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6) {
            cp = c & 0x1f;
            len = 2;
        } else if ((c >> 4) == 0xe) {
            cp = c & 0x0f;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        i += len;
        char buf[16];
        if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '?') {
            out += "\\?";  // no trigraph surprises
        } else if (cp >= 0x20 && cp < 0x7f) {
            out += static_cast<char>(cp);
        } else if (cp <= 0xffff) {
            std::snprintf(buf, sizeof buf, "\\u%04X", cp);
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08X", cp);
            out += buf;
        }
    }
    return out + "\"";
}

std::string accessorName(const std::string& key) { return kCppKeywords.count(key) ? key + "_" : key; }

// The enumerator of a language's catalogue: "zh_TW" -> zhTw.
std::string catalogueName(const LocaleInfo& loc) {
    std::string name;
    bool upper = false;
    for (char ch : loc.code) {
        if (ch == '_') {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(static_cast<unsigned char>(ch))) : char(std::tolower(static_cast<unsigned char>(ch)));
        upper = false;
    }
    return name;
}

std::string qmlReadName(const std::string& key) {
    const std::string a = accessorName(key);
    return kQObjectMembers.count(a) ? a + "_" : a;
}

std::string cppParamType(const std::string& type) {
    if (type == "int") return "qint64";
    if (type == "Object") return "const QVariant&";
    return "const QString&";
}

std::string paramVar(const Param& p) { return "a_" + p.name; }

std::string signature(const KeySpec& def) {
    std::string out;
    for (const auto& p : def.params) out += (out.empty() ? "" : ", ") + cppParamType(p.type) + " " + paramVar(p);
    return out;
}

std::string argExpr(const KeySpec& def, const std::string& name) {
    for (const auto& p : def.params) {
        if (p.name != name) continue;
        if (p.type == "int") return "QString::number(" + paramVar(p) + ")";
        if (p.type == "Object") return paramVar(p) + ".toString()";
        return paramVar(p);
    }
    return "QString()";
}

// Statements that return the text of `segments`, indented by `indent`.
std::string returnText(const KeySpec& def, const std::vector<Segment>& segments, const std::string& indent) {
    if (segments.empty()) return indent + "return QString();\n";
    if (segments.size() == 1 && !segments[0].placeholder)
        return indent + "return QStringLiteral(" + u16Literal(segments[0].value).substr(1) + ");\n";
    std::string out = indent + "QString r;\n";
    for (const auto& s : segments) {
        if (s.placeholder)
            out += indent + "r.append(" + argExpr(def, s.value) + ");\n";
        else
            out += indent + "r.append(QStringView(" + u16Literal(s.value) + "));\n";
    }
    return out + indent + "return r;\n";
}

std::string formEnum(const std::string& selector) {
    static const std::map<std::string, std::string> m = {{"zero", "Zero"}, {"one", "One"}, {"two", "Two"},
                                                         {"few", "Few"},   {"many", "Many"}, {"other", "Other"}};
    return "l10n::PluralForm::" + m.at(selector);
}

std::string methodBody(const KeySpec& def, const Parsed& text) {
    if (!def.plural) return returnText(def, text.segments, "    ");
    static const std::map<std::string, unsigned> bits = {{"zero", 1}, {"one", 2}, {"two", 4},
                                                         {"few", 8},  {"many", 16}, {"other", 32}};
    const std::string count = paramVar(def.params[0]);
    std::ostringstream o;
    unsigned mask = 0;
    std::string cases;
    for (const auto& f : text.forms) {
        if (f.selector[0] == '=') {
            o << "    if (" << count << " == " << f.selector.substr(1) << ") {\n"
              << returnText(def, f.segments, "        ") << "    }\n";
        } else if (f.selector != "other") {
            cases += "    case " + formEnum(f.selector) + ": {\n" + returnText(def, f.segments, "        ") + "    }\n";
            mask |= bits.at(f.selector);
        }
    }
    mask |= bits.at("other");
    o << "    switch (l10n::choosePluralForm(localeName(), " << count << ", " << mask << "u)) {\n"
      << cases << "    default:\n        break;\n    }\n";
    for (const auto& f : text.forms)
        if (f.selector == "other") o << returnText(def, f.segments, "    ");
    return o.str();
}

void writeIfChanged(const fs::path& path, const std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream current;
        current << in.rdbuf();
        if (current.str() == content) return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        std::fprintf(stderr, "qn_l10n_gen: cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

const char* kBanner = "// Generated by qn_l10n_gen from src/l10n/*.arb. Do not edit.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qn_l10n_gen <source dir> <output dir>\n");
        return 2;
    }
    const fs::path sourceDir = argv[1];
    const fs::path outDir = argv[2];

    auto readJson = [&](const fs::path& path, Json& out) {
        std::ifstream in(path, std::ios::binary);
        try {
            out = Json::parse(in);
        } catch (const std::exception& e) {
            fail(path.filename().string(), std::string("not valid JSON: ") + e.what());
            return false;
        }
        if (!out.is_object()) {
            fail(path.filename().string(), "must hold one JSON object");
            return false;
        }
        return true;
    };

    // English: the keys, their order and their arguments.
    Json english;
    if (!readJson(sourceDir / "app_en.arb", english)) {
        for (const auto& e : gErrors) std::fprintf(stderr, "l10n error: %s\n", e.c_str());
        return 1;
    }
    std::vector<KeySpec> defs;
    std::map<std::string, size_t> specIndex;
    for (auto it = english.begin(); it != english.end(); ++it) {
        if (it.key().rfind('@', 0) == 0) continue;
        KeySpec def{it.key(), {}, false};
        if (!it.value().is_string()) fail("app_en.arb", "value of \"" + def.key + "\" is not a text");
        if (english.contains("@" + def.key)) {
            const Json& meta = english["@" + def.key];
            def.plural = meta.value("plural", false);
            if (meta.contains("placeholders")) {
                for (auto p = meta["placeholders"].begin(); p != meta["placeholders"].end(); ++p) {
                    const std::string type = p.value().value("type", "String");
                    if (type != "String" && type != "int" && type != "Object")
                        fail("app_en.arb", "\"@" + def.key + "\": unknown argument type " + type);
                    def.params.push_back({p.key(), type});
                }
            }
            if (def.plural && (def.params.size() != 1 || def.params[0].name != "count" || def.params[0].type != "int"))
                fail("app_en.arb", "\"@" + def.key + "\": a plural message takes exactly one int argument named count");
        }
        specIndex[def.key] = defs.size();
        defs.push_back(std::move(def));
    }

    std::set<std::string> zhTwInherited;
    {
        std::ifstream in(sourceDir / "zh_TW_from_zh.txt");
        std::string line;
        while (std::getline(in, line)) {
            line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }), line.end());
            if (line.empty()) continue;
            if (!specIndex.count(line)) fail("zh_TW_from_zh.txt", "unknown key \"" + line + "\"");
            zhTwInherited.insert(line);
        }
    }

    // Parse every language; a missing file answers English.
    std::map<std::string, std::vector<Parsed>> texts;  // locale -> parsed text per def
    std::map<std::string, bool> present;
    for (const auto& loc : kLocales) {
        const fs::path path = sourceDir / ("app_" + loc.code + ".arb");
        const std::string file = path.filename().string();
        present[loc.code] = fs::exists(path);
        auto& parsed = texts[loc.code];
        parsed.resize(defs.size());
        if (!present[loc.code]) {
            parsed = texts["en"];
            continue;
        }
        Json doc;
        if (loc.code == "en")
            doc = english;
        else if (!readJson(path, doc))
            continue;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.key().rfind('@', 0) == 0) continue;
            if (!specIndex.count(it.key())) fail(file, "unknown key \"" + it.key() + "\" (not in app_en.arb)");
        }
        for (size_t i = 0; i < defs.size(); ++i) {
            const auto& def = defs[i];
            const bool inherited = loc.code == "zh_TW" && zhTwInherited.count(def.key);
            if (inherited) {
                if (doc.contains(def.key))
                    fail(file, "\"" + def.key + "\" must be left out: Traditional Chinese shows the Simplified text");
                continue;
            }
            if (!doc.contains(def.key)) {
                fail(file, "missing key \"" + def.key + "\"");
                continue;
            }
            if (!doc[def.key].is_string()) {
                fail(file, "value of \"" + def.key + "\" is not a text");
                continue;
            }
            parseText(file + " \"" + def.key + "\"", def, doc[def.key].get<std::string>(),
                      loc.code == "en" ? nullptr : &texts["en"][i], parsed[i]);
        }
    }

    if (!gErrors.empty()) {
        for (const auto& e : gErrors) std::fprintf(stderr, "l10n error: %s\n", e.c_str());
        std::fprintf(stderr, "l10n: %zu error(s) in the message catalogue\n", gErrors.size());
        return 1;
    }

    fs::create_directories(outDir);

    // ---- app_localizations.h ----------------------------------------------------------
    {
        std::ostringstream h;
        h << kBanner << "#pragma once\n\n#include <QLocale>\n#include <QString>\n#include <QStringList>\n"
          << "#include <QVariant>\n#include <QVariantList>\n\n#include <memory>\n#include <span>\n\n"
          << "namespace qn {\n\n"
          << "// The message catalogue: one read-only accessor per key. Instances are immutable and may\n"
          << "// be made anywhere, also without a view. The accessors pick the language's text by the\n"
          << "// catalogue the instance was made as, not through a table of function pointers per\n"
          << "// language: such tables are relocated, and so read and written, at every start.\n"
          << "class AppLocalizations {\n public:\n"
          << "    struct KeyInfo {\n        const char16_t* name;\n        int argumentCount;\n        bool plural;\n    };\n\n"
          << "    virtual ~AppLocalizations();\n"
          << "    AppLocalizations(const AppLocalizations&) = delete;\n"
          << "    AppLocalizations& operator=(const AppLocalizations&) = delete;\n\n"
          << "    // Canonical locale name: en, ar, fa, ja, ko, ru, vi, zh or zh_TW.\n"
          << "    const QString& localeName() const { return m_localeName; }\n\n"
          << "    // Every key in catalogue order.\n    static std::span<const KeyInfo> keys();\n"
          << "    static bool hasKey(QStringView key);\n"
          << "    // The text of any key by name; arguments in call order (missing ones count as empty).\n"
          << "    // An unknown key yields an empty text.\n"
          << "    QString text(QStringView key, const QVariantList& arguments = {}) const;\n\n";
        for (const auto& def : defs)
            h << "    QString " << accessorName(def.key) << "(" << signature(def) << ") const;\n";
        h << "\n protected:\n    enum class Catalogue : unsigned char {";
        for (const auto& loc : kLocales) h << " " << catalogueName(loc) << ",";
        h << " view };\n"
          << "    AppLocalizations(QString localeName, Catalogue catalogue);\n"
          << "    static Catalogue catalogueOf(const AppLocalizations& l) { return l.m_catalogue; }\n\n"
          << " private:\n    QString m_localeName;\n    Catalogue m_catalogue;\n};\n\n"
          << "// The catalogue for a locale: zh_TW gives Traditional Chinese, every other zh locale\n"
          << "// Simplified Chinese. Throws std::invalid_argument for an unsupported language.\n"
          << "std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale);\n"
          << "// Same, from a name such as \"zh_TW\", \"zh-HK\" or \"en\".\n"
          << "std::unique_ptr<AppLocalizations> lookupAppLocalizations(QStringView localeName);\n"
          << "// True exactly for the languages ar, en, fa, ja, ko, ru, vi and zh, whatever the country.\n"
          << "bool isSupported(const QLocale& locale);\nbool isSupported(QStringView localeName);\n\n"
          << "// Locales whose catalogue file was present when the build generated the classes;\n"
          << "// the classes of the others answer the English texts.\n"
          << "QStringList presentCatalogues();\n\n}  // namespace qn\n";
        writeIfChanged(outDir / "app_localizations.h", h.str());
    }

    // ---- per-language classes ---------------------------------------------------------
    for (const auto& loc : kLocales) {
        const bool isZhTw = loc.code == "zh_TW";
        const std::string base = isZhTw ? "AppLocalizationsZh" : "AppLocalizations";
        std::ostringstream h;
        h << kBanner << "#pragma once\n\n#include \"" << (isZhTw ? "app_localizations_zh.h" : "app_localizations.h")
          << "\"\n\nnamespace qn {\n\n";
        if (isZhTw) h << "// Traditional Chinese (Taiwan); keys without a text of their own answer the Simplified text.\n";
        h << "class " << loc.className << " : public " << base << " {\n public:\n"
          << "    explicit " << loc.className << "(QString localeName = QStringLiteral(" << u16Literal(loc.code).substr(1)
          << "));\n\n";
        for (size_t i = 0; i < defs.size(); ++i) {
            if (isZhTw && zhTwInherited.count(defs[i].key)) continue;
            h << "    QString " << accessorName(defs[i].key) << "(" << signature(defs[i]) << ") const;\n";
        }
        if (loc.code == "zh")
            h << "\n protected:\n    " << loc.className << "(QString localeName, Catalogue catalogue);\n";
        h << "};\n\n}  // namespace qn\n";
        writeIfChanged(outDir / (loc.fileStem + ".h"), h.str());

        std::ostringstream c;
        c << kBanner << "#include \"" << loc.fileStem << ".h\"\n\n#include \"l10n/plural_rules.h\"\n\n"
          << "namespace qn {\n\n"
          << loc.className << "::" << loc.className << "(QString localeName) : " << base
          << "(std::move(localeName), Catalogue::" << catalogueName(loc) << ") {}\n\n";
        if (loc.code == "zh")
            c << loc.className << "::" << loc.className << "(QString localeName, Catalogue catalogue)\n    : " << base
              << "(std::move(localeName), catalogue) {}\n\n";
        for (size_t i = 0; i < defs.size(); ++i) {
            if (isZhTw && zhTwInherited.count(defs[i].key)) continue;
            c << "QString " << loc.className << "::" << accessorName(defs[i].key) << "(" << signature(defs[i])
              << ") const {\n"
              << methodBody(defs[i], texts[loc.code][i]) << "}\n\n";
        }
        c << "}  // namespace qn\n";
        writeIfChanged(outDir / (loc.fileStem + ".cpp"), c.str());
    }

    // ---- app_localizations.cpp: key table, generic access, lookup -----------------------
    {
        std::ostringstream c;
        c << kBanner << "#include \"app_localizations.h\"\n\n";
        for (const auto& loc : kLocales) c << "#include \"" << loc.fileStem << ".h\"\n";
        c << "#include \"app_localizations_qml.h\"\n";
        c << "\n#include <algorithm>\n#include <array>\n#include <cstdint>\n#include <stdexcept>\n\nnamespace qn {\n\nnamespace {\n\n"
          << "QString argText(const QVariantList& a, int i) { return i < a.size() ? a.at(i).toString() : QString(); }\n"
          << "qint64 argInt(const QVariantList& a, int i) { return i < a.size() ? a.at(i).toLongLong() : 0; }\n"
          << "QVariant argAny(const QVariantList& a, int i) { return i < a.size() ? a.at(i) : QVariant(); }\n\n";

        c << "constexpr std::array<AppLocalizations::KeyInfo, " << defs.size() << "> kKeys = {{\n";
        for (const auto& def : defs)
            c << "    {" << u16Literal(def.key) << ", " << def.params.size() << ", " << (def.plural ? "true" : "false")
              << "},\n";
        c << "}};\n\n";
        std::vector<const KeySpec*> sorted;
        for (const auto& s : defs) sorted.push_back(&s);
        std::sort(sorted.begin(), sorted.end(), [](const KeySpec* a, const KeySpec* b) { return a->key < b->key; });
        // Indexes and a switch rather than names and function pointers: no relocation at load.
        c << "// Key indexes sorted by name for binary search.\nconstexpr std::array<std::uint16_t, " << defs.size()
          << "> kByName = {{\n";
        for (size_t n = 0; n < sorted.size(); ++n)
            c << (n % 16 ? " " : "    ") << (sorted[n] - defs.data()) << "," << (n % 16 == 15 ? "\n" : "");
        c << "\n}};\n\n"
          << "QString invoke(const AppLocalizations& l, int index, const QVariantList& a) {\n"
          << "    switch (index) {\n";
        for (size_t i = 0; i < defs.size(); ++i) {
            const auto& def = defs[i];
            c << "    case " << i << ":\n        return l." << accessorName(def.key) << "(";
            for (size_t j = 0; j < def.params.size(); ++j) {
                const auto& t = def.params[j].type;
                c << (j ? ", " : "") << (t == "int" ? "argInt" : t == "Object" ? "argAny" : "argText") << "(a, " << j
                  << ")";
            }
            c << ");\n";
        }
        c << "    default:\n        return {};\n    }\n}\n\n"
          << "int findEntry(QStringView key) {\n"
          << "    const std::u16string_view k(key.utf16(), size_t(key.size()));\n"
          << "    auto it = std::lower_bound(kByName.begin(), kByName.end(), k, [](std::uint16_t i, std::u16string_view n) {\n"
          << "        return std::u16string_view(kKeys[i].name) < n;\n    });\n"
          << "    return it != kByName.end() && std::u16string_view(kKeys[*it].name) == k ? int(*it) : -1;\n}\n\n"
          << "// Language and country codes of a locale name such as \"zh_TW\", \"zh-Hant-TW\" or \"en\".\n"
          << "void splitLocaleName(QStringView name, QString& language, QString& country) {\n"
          << "    const auto parts = name.toString().replace(u'-', u'_').split(u'_', Qt::SkipEmptyParts);\n"
          << "    language = parts.isEmpty() ? QString() : parts.first().toLower();\n"
          << "    country.clear();\n"
          << "    for (qsizetype i = 1; i < parts.size(); ++i) {\n"
          << "        if (parts[i].size() == 2 || (parts[i].size() == 3 && parts[i].front().isDigit())) {\n"
          << "            country = parts[i].toUpper();\n            break;\n        }\n    }\n}\n\n"
          << "std::unique_ptr<AppLocalizations> lookupByCodes(const QString& language, const QString& country,\n"
          << "                                                const QString& display) {\n"
          << "    if (language == u\"zh\" && country == u\"TW\") return std::make_unique<AppLocalizationsZhTw>();\n";
        for (const auto& loc : kLocales) {
            if (loc.code == "zh_TW") continue;
            c << "    if (language == u\"" << loc.code << "\") return std::make_unique<" << loc.className << ">();\n";
        }
        c << "    throw std::invalid_argument(\n"
          << "        QStringLiteral(\"AppLocalizations.delegate failed to load unsupported locale \\\"%1\\\". This is likely \"\n"
          << "                       \"an issue with the localizations generation tool. Please file an issue on GitHub with \"\n"
          << "                       \"a reproducible sample app and the gen-l10n configuration that was used.\")\n"
          << "            .arg(display)\n            .toStdString());\n}\n\n"
          << "bool supportedLanguage(const QString& language) {\n"
          << "    static const QStringList kLanguages = {QStringLiteral(\"ar\"), QStringLiteral(\"en\"), QStringLiteral(\"fa\"),\n"
          << "        QStringLiteral(\"ja\"), QStringLiteral(\"ko\"), QStringLiteral(\"ru\"), QStringLiteral(\"vi\"),\n"
          << "        QStringLiteral(\"zh\")};\n"
          << "    return kLanguages.contains(language);\n}\n\n"
          << "void localeCodes(const QLocale& locale, QString& language, QString& country) {\n"
          << "    language = QLocale::languageToCode(locale.language());\n"
          << "    country = locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());\n}\n\n"
          << "}  // namespace\n\n"
          << "AppLocalizations::AppLocalizations(QString localeName, Catalogue catalogue)\n"
          << "    : m_localeName(std::move(localeName)), m_catalogue(catalogue) {}\n"
          << "AppLocalizations::~AppLocalizations() = default;\n\n"
          << "std::span<const AppLocalizations::KeyInfo> AppLocalizations::keys() { return kKeys; }\n\n"
          << "bool AppLocalizations::hasKey(QStringView key) { return findEntry(key) >= 0; }\n\n"
          << "QString AppLocalizations::text(QStringView key, const QVariantList& arguments) const {\n"
          << "    const int index = findEntry(key);\n    return index >= 0 ? invoke(*this, index, arguments) : QString();\n}\n\n";
        // Each accessor answers from the class the instance was made as; zh_TW's class finds the
        // Simplified text of the keys it leaves out in its base.
        for (const auto& def : defs) {
            std::string call;
            for (const auto& p : def.params) call += (call.empty() ? "" : ", ") + paramVar(p);
            c << "QString AppLocalizations::" << accessorName(def.key) << "(" << signature(def) << ") const {\n"
              << "    switch (m_catalogue) {\n";
            for (const auto& loc : kLocales)
                c << "    case Catalogue::" << catalogueName(loc) << ":\n        return static_cast<const " << loc.className
                  << "*>(this)->" << accessorName(def.key) << "(" << call << ");\n";
            c << "    case Catalogue::view:\n        return static_cast<const AppLocalizationsForView*>(this)->"
              << accessorName(def.key) << "(" << call << ");\n    }\n    return {};\n}\n\n";
        }
        c
          << "std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {\n"
          << "    QString language, country;\n    localeCodes(locale, language, country);\n"
          << "    return lookupByCodes(language, country, country.isEmpty() ? language : language + u'_' + country);\n}\n\n"
          << "std::unique_ptr<AppLocalizations> lookupAppLocalizations(QStringView localeName) {\n"
          << "    QString language, country;\n    splitLocaleName(localeName, language, country);\n"
          << "    return lookupByCodes(language, country, localeName.toString());\n}\n\n"
          << "bool isSupported(const QLocale& locale) {\n    QString language, country;\n"
          << "    localeCodes(locale, language, country);\n    return supportedLanguage(language);\n}\n\n"
          << "bool isSupported(QStringView localeName) {\n    QString language, country;\n"
          << "    splitLocaleName(localeName, language, country);\n    return supportedLanguage(language);\n}\n\n"
          << "QStringList presentCatalogues() {\n    return {";
        bool first = true;
        for (const auto& loc : kLocales) {
            if (!present[loc.code]) continue;
            c << (first ? "" : ", ") << "QStringLiteral(\"" << loc.code << "\")";
            first = false;
        }
        c << "};\n}\n\n}  // namespace qn\n";
        writeIfChanged(outDir / "app_localizations.cpp", c.str());
    }

    // ---- the QML facing object and the catalogue as the view shows it ----------------------
    {
        std::ostringstream h;
        h << kBanner << "#pragma once\n\n#include \"app_localizations.h\"\n\n#include <QObject>\n\nnamespace qn {\n\n"
          << "// The catalogue as the screens show it: in a right-to-left language each line is laid out\n"
          << "// right to left and every text argument is isolated (l10n/bidi.h); in the other languages\n"
          << "// the texts are the source catalogue's unchanged.\n"
          << "class AppLocalizationsForView final : public AppLocalizations {\n public:\n"
          << "    explicit AppLocalizationsForView(std::unique_ptr<AppLocalizations> source);\n"
          << "    ~AppLocalizationsForView() override;\n\n"
          << "    const AppLocalizations& source() const { return *m_source; }\n\n";
        for (const auto& def : defs)
            h << "    QString " << accessorName(def.key) << "(" << signature(def) << ") const;\n";
        h << "\n private:\n    QString viewText(const QString& text) const;\n"
          << "    QString viewArgument(const QString& value) const;\n"
          << "    QVariant viewArgument(const QVariant& value) const;\n\n"
          << "    std::unique_ptr<AppLocalizations> m_source;\n    bool m_rightToLeft;\n};\n\n"
          << "// The catalogue for QML: one property per plain key, one invokable per message with\n"
          << "// arguments. Every property notifies on languageChanged, so a language switch\n"
          << "// re-evaluates the bindings that read texts.\n"
          << "class AppLocalizationsQml : public QObject {\n    Q_OBJECT\n"
          << "    Q_PROPERTY(QString localeName READ localeName NOTIFY languageChanged)\n";
        for (const auto& def : defs) {
            if (!def.params.empty()) continue;
            h << "    Q_PROPERTY(QString " << accessorName(def.key) << " READ " << qmlReadName(def.key)
              << " NOTIFY languageChanged)\n";
        }
        h << "\n public:\n    explicit AppLocalizationsQml(QObject* parent = nullptr);\n    ~AppLocalizationsQml() override;\n\n"
          << "    // The catalogue of the current language as the screens show it.\n"
          << "    const AppLocalizations& catalogue() const { return *m_catalogue; }\n"
          << "    QString localeName() const { return m_catalogue->localeName(); }\n\n"
          << "    // Switches the language (\"zh_TW\", \"ru\", ...); an unsupported one falls back to English.\n"
          << "    Q_INVOKABLE void setLocale(const QString& locale);\n"
          << "    // Any key by name, arguments in call order.\n"
          << "    Q_INVOKABLE QString text(const QString& key, const QVariantList& arguments = {}) const;\n\n";
        for (const auto& def : defs) {
            if (def.params.empty()) {
                h << "    QString " << qmlReadName(def.key) << "() const { return m_catalogue->" << accessorName(def.key)
                  << "(); }\n";
            } else {
                std::string sig, call;
                for (const auto& p : def.params) {
                    sig += (sig.empty() ? "" : ", ") + std::string("const QVariant& ") + paramVar(p);
                    const std::string conv = p.type == "int" ? paramVar(p) + ".toLongLong()"
                                             : p.type == "Object" ? paramVar(p)
                                                                  : paramVar(p) + ".toString()";
                    call += (call.empty() ? "" : ", ") + conv;
                }
                h << "    Q_INVOKABLE QString " << qmlReadName(def.key) << "(" << sig << ") const { return m_catalogue->"
                  << accessorName(def.key) << "(" << call << "); }\n";
            }
        }
        h << "\n signals:\n    void languageChanged();\n\n private:\n    std::unique_ptr<AppLocalizationsForView> m_catalogue;\n};\n\n"
          << "}  // namespace qn\n";
        writeIfChanged(outDir / "app_localizations_qml.h", h.str());

        std::ostringstream c;
        c << kBanner << "#include \"app_localizations_qml.h\"\n\n";
        for (const auto& loc : kLocales) c << "#include \"" << loc.fileStem << ".h\"\n";
        c
          << "#include \"l10n/bidi.h\"\n\n#include <map>\n\nnamespace qn {\n\n"
          << "AppLocalizationsForView::AppLocalizationsForView(std::unique_ptr<AppLocalizations> source)\n"
          << "    : AppLocalizations(source->localeName(), Catalogue::view),\n      m_source(std::move(source)),\n"
          << "      m_rightToLeft(l10n::isRightToLeftLanguage(localeName())) {}\n\n"
          << "AppLocalizationsForView::~AppLocalizationsForView() = default;\n\n"
          << "QString AppLocalizationsForView::viewText(const QString& text) const {\n"
          << "    return m_rightToLeft ? l10n::rightToLeftParagraphs(text) : text;\n}\n\n"
          << "QString AppLocalizationsForView::viewArgument(const QString& value) const {\n"
          << "    return m_rightToLeft ? l10n::isolated(value) : value;\n}\n\n"
          << "QVariant AppLocalizationsForView::viewArgument(const QVariant& value) const {\n"
          << "    return m_rightToLeft ? QVariant(l10n::isolated(value.toString())) : value;\n}\n\n";
        // Integer arguments stay bare digits: an isolate would part a number from a "%" right after it.
        // The source's language is chosen here rather than in the source's own accessor: the
        // accessors the screens read then stay where the start-up order puts this file's code.
        for (const auto& def : defs) {
            std::string prepare, call;
            for (const auto& p : def.params) {
                if (p.type == "int") {
                    call += (call.empty() ? "" : ", ") + paramVar(p);
                    continue;
                }
                const std::string v = "v_" + p.name;
                prepare += "    const auto " + v + " = viewArgument(" + paramVar(p) + ");\n";
                call += (call.empty() ? "" : ", ") + v;
            }
            const std::string name = accessorName(def.key);
            c << "QString AppLocalizationsForView::" << name << "(" << signature(def) << ") const {\n" << prepare
              << "    QString text;\n    switch (catalogueOf(*m_source)) {\n";
            for (const auto& loc : kLocales)
                c << "    case Catalogue::" << catalogueName(loc) << ":\n        text = static_cast<const " << loc.className
                  << "&>(*m_source)." << name << "(" << call << ");\n        break;\n";
            c << "    case Catalogue::view:\n        text = m_source->" << name << "(" << call << ");\n        break;\n    }\n"
              << "    return viewText(text);\n}\n\n";
        }
        c << "AppLocalizationsQml::AppLocalizationsQml(QObject* parent)\n"
          << "    : QObject(parent),\n"
          << "      m_catalogue(std::make_unique<AppLocalizationsForView>(std::make_unique<AppLocalizationsEn>())) {}\n\n"
          << "AppLocalizationsQml::~AppLocalizationsQml() = default;\n\n"
          << "void AppLocalizationsQml::setLocale(const QString& locale) {\n"
          << "    std::unique_ptr<AppLocalizations> next;\n"
          << "    if (isSupported(QStringView(locale)))\n        next = lookupAppLocalizations(QStringView(locale));\n"
          << "    else\n        next = std::make_unique<AppLocalizationsEn>();\n"
          << "    if (next->localeName() == m_catalogue->localeName()) return;\n"
          << "    // A catalogue once shown is kept (one per language): text a coroutine holds across a\n"
          << "    // language switch stays readable.\n"
          << "    static std::map<QString, std::unique_ptr<AppLocalizationsForView>> shown;\n"
          << "    const QString name = next->localeName();\n"
          << "    std::unique_ptr<AppLocalizationsForView> kept = std::move(shown[name]);\n"
          << "    shown[m_catalogue->localeName()] = std::move(m_catalogue);\n"
          << "    m_catalogue = kept ? std::move(kept) : std::make_unique<AppLocalizationsForView>(std::move(next));\n"
          << "    emit languageChanged();\n}\n\n"
          << "QString AppLocalizationsQml::text(const QString& key, const QVariantList& arguments) const {\n"
          << "    return m_catalogue->text(key, arguments);\n}\n\n}  // namespace qn\n";
        writeIfChanged(outDir / "app_localizations_qml.cpp", c.str());
    }

    int missing = 0;
    for (const auto& loc : kLocales)
        if (!present[loc.code]) ++missing;
    if (missing) {
        std::string list;
        for (const auto& loc : kLocales)
            if (!present[loc.code]) list += " " + loc.code;
        std::printf("l10n: catalogue files not present yet (English stands in):%s\n", list.c_str());
    }
    return 0;
}
