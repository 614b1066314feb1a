// Bounds of an announcements answer: a longer or larger one is refused whole.
#pragma once

#include <QtGlobal>

namespace qn::announcement_bounds {

inline constexpr qint64 kMaxAnswerBytes = 4LL * 1024 * 1024;
inline constexpr int kMaxAnnouncements = 1000;

} // namespace qn::announcement_bounds
