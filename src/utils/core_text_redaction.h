#pragma once
// The proxy core's own error text can carry node passwords, keys and URLs with user-info: it is
// redacted before it reaches a console line or the user.
#include <QString>

namespace qn {

// Addresses, credential pairs, tokens, e-mail addresses, UUIDs and the user-info of URLs masked.
QString redactCoreText(const QString& text);
// The first line that is not blank, trimmed.
QString firstLine(const QString& text);

} // namespace qn
