#pragma once
// Chinese, Japanese and Korean text in every view: the application font's family list ends with
// the CJK faces the setup installs (fonts-noto-cjk), Simplified Chinese first, then Korean.
#include <QStringList>

namespace qn {

inline constexpr const char* kCjkFallbackFamilies[] = {"Noto Sans CJK SC", "Noto Sans CJK KR"};

// The list with each fallback appended once, after what it already holds.
QStringList appendCJKFallback(QStringList families);
// Extends the application font's families; nothing when they already end with the fallbacks.
void applyCJKFallbackIfNeeded();

} // namespace qn
