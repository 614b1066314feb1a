#pragma once
// The reason a cancellation is filed with: one of five fixed choices and a short free text.
#include <QString>
#include <optional>

namespace qn {

enum class CancelReasonTag { notUsing, switchingOrPrice, technical, seasonal, other };

struct CancelReasonResult {
    bool confirmed = false;
    std::optional<CancelReasonTag> tag;
    QString text;  // as typed
};

inline constexpr int kCancelReasonMaxChars = 500;

QString cancelReasonWire(CancelReasonTag tag);
// "[word] text", "[word]" or "[skipped]"; the text trimmed, without characters beyond the Basic
// Multilingual Plane and cut to 500 user-perceived characters.
QString buildCancelReasonPayload(const std::optional<QString>& text, std::optional<CancelReasonTag> tag);

} // namespace qn
