#pragma once
// The last projection applied to everything the crash-report client is handed: addresses, credential
// pairs, e-mail addresses and the secrets supplied with the build never leave the device.
#include "core/json/json.h"

#include <QRegularExpression>
#include <QString>

namespace qn {

class TelemetryPrivacy {
public:
    static constexpr const char* kEmailMask = "[email]";
    static constexpr const char* kUuidMask = "[uuid]";

    // IP addresses ("[ip]"), credential pairs, bearer tokens, e-mail addresses, UUIDs, build-supplied
    // secret values.
    static QString redactText(const QString& text);
    // redactText over every text and key; values under credential-named keys become "[redacted]".
    static Json redactTree(const Json& value);

    static bool isCredentialKey(const QString& key);

    static const QRegularExpression& urlPattern();    // case-insensitive
    static const QRegularExpression& emailPattern();  // case-insensitive
    static const QRegularExpression& uuidPattern();   // case-insensitive
};

} // namespace qn
