#include "native/linux/document_secrets.h"

#include <QSet>
#include <QUrl>
#include <algorithm>

namespace qn::native::linux_host {

namespace {

// Members whose text is a credential wherever they stand in the document (outbounds, their TLS,
// REALITY, obfuscation and transport sections, the controller).
bool isSecretKey(const std::string& key) {
    static const char* const kKeys[] = {"password", "uuid", "secret", "auth", "auth_str", "private_key", "pre_shared_key",
                                        "psk", "token", "short_id", "user_id", "access_key", "key"};
    return std::any_of(std::begin(kKeys), std::end(kKeys), [&key](const char* k) { return key == k; });
}

// Shorter values are left alone: masking every "abc" of the core's words would make them unreadable.
constexpr qsizetype kMinSecretLength = 4;

void add(QSet<QString>& out, const std::string& value) {
    const QString text = toQString(value);
    if (text.trimmed().size() < kMinSecretLength) return;
    out.insert(text);
    // The core quotes some values in URLs (share links, user-info): the encoded form is masked too.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    if (encoded != text) out.insert(encoded);
}

void collect(const Json& node, QSet<QString>& out, int depth) {
    if (depth > 64) return;  // our own documents are shallow; a deeper one is not ours
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it.value().is_string() && isSecretKey(it.key())) {
                add(out, it.value().get<std::string>());
            } else if (it.value().is_array() && isSecretKey(it.key())) {
                for (const Json& item : it.value())
                    if (item.is_string()) add(out, item.get<std::string>());
            } else {
                collect(it.value(), out, depth + 1);
            }
        }
    } else if (node.is_array()) {
        for (const Json& item : node) collect(item, out, depth + 1);
    }
}

} // namespace

QStringList documentSecrets(const Json& document) {
    QSet<QString> found;
    collect(document, found, 0);
    QStringList out(found.begin(), found.end());
    // Longest first, so that a secret holding a shorter one is masked whole.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    return out;
}

QString redactSecrets(QString text, const QStringList& secrets) {
    static const QString kMask = QStringLiteral("[redacted]");
    for (const QString& secret : secrets) text.replace(secret, kMask);
    return text;
}

} // namespace qn::native::linux_host
