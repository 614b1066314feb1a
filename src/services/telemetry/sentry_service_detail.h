#pragma once
// Stateless pieces of the crash-report facade: the sanitizers of diagnostic texts and data
// (addresses, credentials, URLs, e-mail addresses and UUIDs masked, white space folded, everything
// capped) and the typed form of structured-log attributes.
#include "core/json/json.h"

#include <QString>

namespace qn::sentry_detail {

// At most `cap` characters; a cut text ends in "..." when there is room for it.
QString capString(const QString& text, qsizetype cap);
QString sanitizeDiagnostic(const QString& text, qsizetype cap);
Json sanitizeDiagnosticValue(const QString& key, const Json& value, qsizetype summaryMaxLength = 160);
// One level: scalars kept, nulls dropped, texts sanitized and capped ("safe_summary" longer).
Json sanitizeDiagnosticData(const Json& data);
// Nested up to three levels, lists and objects cut at 24 entries.
Json sanitizeStructuredData(const Json& data);
Json sanitizeStructuredValue(const QString& key, const Json& value, int depth);
// {"type", "value"} per attribute, nulls dropped.
Json convertAttributes(const Json& attributes);

} // namespace qn::sentry_detail
