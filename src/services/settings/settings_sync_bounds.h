// Bounds of an answer of the settings endpoint: a larger one is refused whole.
#pragma once

#include <QtGlobal>

#include <cstddef>

namespace qn::settings_sync_bounds {

inline constexpr qint64 kMaxAnswerBytes = 2LL * 1024 * 1024;
// The copy holds about a hundred known keys; thousands are junk that would be held and merged.
inline constexpr std::size_t kMaxRemoteKeys = 1000;

} // namespace qn::settings_sync_bounds
