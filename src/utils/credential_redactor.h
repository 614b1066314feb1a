#pragma once
// Finds credential-like key/value pairs in free text (error messages, header dumps, serialized JSON
// at any escape depth, query strings) and replaces each pair by "[redacted]".
#include <QString>
#include <QStringList>

namespace qn {

class CredentialRedactor {
public:
    static constexpr const char* kReplacement = "[redacted]";

    // The text with every recognised pair replaced; the very same (shared) string when nothing matched.
    static QString redact(const QString& text);

    // Lower-case keywords, in table order.
    static const QStringList& keywords();
};

} // namespace qn
