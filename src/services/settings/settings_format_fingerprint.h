#pragma once
// How a malformed stored settings document is grouped in crash reports: by what broke the reader.
#include <QString>

namespace qn {

// "nul_bytes" when the text read (or the reader's account of it) holds a NUL character; else
// "unexpected_character" or "unexpected_end" by the reader's message; else "format_exception".
QString settingsFormatExceptionFingerprint(const QString& message, const QString& source = QString());

} // namespace qn
