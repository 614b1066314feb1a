#include "utils/diagnostic_ip_redactor.h"

namespace qn {
namespace {

struct Patterns {
    QRegularExpression controls{
        QStringLiteral(R"(\x1B(?:\[[0-?]*[ -/]*[@-~]|\][^\x07\x1B]*(?:\x07|\x1B\\))|[\x00-\x08\x0B-\x1F\x7F-\x9F])")};
    QRegularExpression ipv6{QStringLiteral(R"([0-9A-Fa-f:.]+(?:%[0-9A-Za-z_.~-]+)?)")};
    QRegularExpression ipv4{QStringLiteral(R"([0-9]{1,3}(?:\.[0-9]{1,3}){3})")};
    QRegularExpression escapeDecoder{QStringLiteral(R"(%([0-9a-fA-F]{2})|\\u00([0-9a-fA-F]{2}))")};
    QRegularExpression escapeDetector{QStringLiteral(R"(%[0-9a-fA-F]{2}|\\u00[0-9a-fA-F]{2})")};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

QString removeControls(const QString& text) {
    QString out = text;
    out.remove(patterns().controls);
    return out;
}

// The regular-expression engine matches nothing at all in text that holds half a surrogate pair,
// which would let every address through; such halves cannot be encoded for sending anyway.
QString withoutLoneSurrogates(const QString& text) {
    if (text.isValidUtf16()) return text;
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (out.at(i).isSurrogate()) out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

} // namespace

QString replaceMatches(const QString& text, const QRegularExpression& re,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    auto it = re.globalMatch(text);
    if (!it.hasNext()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (it.hasNext()) {
        const auto m = it.next();
        out.append(QStringView(text).mid(copied, m.capturedStart() - copied));
        out.append(replacement(m));
        copied = m.capturedEnd();
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

QString DiagnosticIpRedactor::redact(const QString& text, const QString& ipv4Replacement,
                                     const QString& ipv6Replacement) {
    const Patterns& p = patterns();
    QString out = removeControls(withoutLoneSurrogates(text));

    for (int pass = 0; pass < 4; ++pass) {
        const QString decoded = replaceMatches(out, p.escapeDecoder, [](const QRegularExpressionMatch& m) {
            const QString hex = m.capturedLength(1) > 0 ? m.captured(1) : m.captured(2);
            return QString(QChar(char16_t(hex.toUShort(nullptr, 16))));
        });
        if (decoded == out) break;
        out = decoded;
    }
    if (p.escapeDetector.match(out).hasMatch()) return QString::fromLatin1(kEncodedOmitted);

    out = removeControls(out);
    out = replaceMatches(out, p.ipv6, [&](const QRegularExpressionMatch& m) {
        const QString candidate = m.captured(0);
        if (candidate.contains(QLatin1String("::")) || candidate.count(QLatin1Char(':')) > 2) return ipv6Replacement;
        return candidate;
    });
    return replaceMatches(out, p.ipv4, [&](const QRegularExpressionMatch&) { return ipv4Replacement; });
}

Json DiagnosticIpRedactor::tree(const Json& value) {
    if (value.is_string()) return toStd(redact(toQString(value.get<std::string>())));
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(tree(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[toStd(redact(toQString(it.key())))] = tree(it.value());
        return out;
    }
    return value;
}

} // namespace qn
