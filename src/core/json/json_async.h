#pragma once
// Parsing a large document away from the event loop, so that the window stays responsive.
#include "core/async/task.h"
#include "core/json/json.h"

namespace qn {

// Above this size a document is parsed on a worker thread.
inline constexpr qsizetype kJsonBackgroundParseBytes = 256 * 1024;

// parseJson with the same limits; a large text is parsed on the thread pool and the result is
// handed back through the event loop.
Task<std::optional<Json>> parseJsonAsync(QByteArray text, qsizetype maxBytes = kMaxJsonBytes);

} // namespace qn
