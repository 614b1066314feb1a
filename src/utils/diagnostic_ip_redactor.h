#pragma once
// Strips terminal controls, decodes percent and \u00XX escapes (refusing text that stays encoded)
// and masks IPv6 and IPv4 addresses in text that leaves the device.
#include "core/json/json.h"

#include <QRegularExpression>
#include <QString>
#include <functional>

namespace qn {

class DiagnosticIpRedactor {
public:
    static constexpr const char* kDefaultReplacement = "[ip]";
    static constexpr const char* kEncodedOmitted = "[omitted: encoded diagnostic]";

    static QString redact(const QString& text, const QString& ipv4Replacement = QStringLiteral("[ip]"),
                          const QString& ipv6Replacement = QStringLiteral("[ip]"));
    // Texts, keys and nested values of a JSON-like tree; numbers, bools and null unchanged.
    static Json tree(const Json& value);
};

// Replaces every match by what the callback makes of it (no back-reference syntax in replacements).
QString replaceMatches(const QString& text, const QRegularExpression& re,
                       const std::function<QString(const QRegularExpressionMatch&)>& replacement);

} // namespace qn
