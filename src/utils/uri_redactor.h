#pragma once
// Hides the values of secret query and fragment keys and the user-info part of a URL.
#include <QString>
#include <QUrl>

namespace qn {

class UriRedactor {
public:
    static constexpr const char* kMask = "***";

    static QUrl redact(const QUrl& uri);
    // Text that does not parse as a URL, or needs no change, comes back unchanged.
    static QString redactString(const QString& text);

    static bool isSensitiveKey(const QString& key);
};

} // namespace qn
