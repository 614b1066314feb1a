#pragma once
// Chinese, Japanese and Korean text in every view: the application font's family list ends with
// the CJK faces the setup installs (fonts-noto-cjk), Simplified Chinese first, then Korean.
#include <QStringList>

class QFont;

namespace qn {

inline constexpr const char* kCjkFallbackFamilies[] = {"Noto Sans CJK SC", "Noto Sans CJK KR"};

// The list with each fallback appended once, after what it already holds.
QStringList appendCJKFallback(QStringList families);
// The font's families with a first name the font database has no face of (an alias such as "Sans
// Serif") replaced by the face it resolves to.
QStringList concreteFamilies(const QFont& font);
// Extends the application font's families; nothing when they already end with the fallbacks.
void applyCJKFallbackIfNeeded();

} // namespace qn
