/*
 * Maps billing, support and priority words to badge colours. A status word is normalised and
 * looked up in a table to give a variant, and the variant then selects one of a few shared
 * colours, so several variants look alike. Unknown words, variants and category indexes end in a
 * fallback colour instead of an error.
 */
#include "theme/status_colors.h"

#include <utility>

namespace qn {

namespace {
// Entries must be lower case, since the input is lower-cased before the comparison. Customer reply
// is listed with a hyphen and with a space; "on hold" and "in progress" match with a space only,
// so "on-hold" is unknown.
constexpr std::pair<const char*, StatusBadgeVariant> kWords[] = {
    {"active", StatusBadgeVariant::active},
    {"pending", StatusBadgeVariant::pending},
    {"suspended", StatusBadgeVariant::suspended},
    {"terminated", StatusBadgeVariant::terminated},
    {"cancelled", StatusBadgeVariant::cancelled},
    {"paid", StatusBadgeVariant::paid},
    {"unpaid", StatusBadgeVariant::unpaid},
    {"overdue", StatusBadgeVariant::overdue},
    {"draft", StatusBadgeVariant::draft},
    {"refunded", StatusBadgeVariant::refunded},
    {"open", StatusBadgeVariant::open},
    {"answered", StatusBadgeVariant::answered},
    {"customer-reply", StatusBadgeVariant::customerReply},
    {"customer reply", StatusBadgeVariant::customerReply},
    {"closed", StatusBadgeVariant::closed},
    {"on hold", StatusBadgeVariant::onHold},
    {"in progress", StatusBadgeVariant::inProgress},
    {"resolved", StatusBadgeVariant::resolved},
};
constexpr quint32 kGreen = 0xFF2E7D32u, kIndigo = 0xFF3949ABu, kRed = 0xFFC62828u, kBlueGrey = 0xFF546E7Au,
                  kAmber = 0xFFF9A825u, kTeal = 0xFF00897Bu, kBlue = 0xFF1976D2u, kPurple = 0xFF8E24AAu;
} // namespace

StatusBadgeVariant statusBadgeVariantFromStatus(const QString& status) {
    // Trimming touches the ends alone: " Paid " matches "paid", but a doubled space inside "on
    // hold" would not match.
    const QString word = status.trimmed().toLower();
    for (const auto& [text, variant] : kWords)
        if (word == QLatin1String(text)) return variant;
    return StatusBadgeVariant::unknown;
}

// StatusBadges casts its own Variant to this enum by number, so both enums must keep the same
// order or badges take another variant's colour.
QColor statusBadgeBaseColor(StatusBadgeVariant variant) {
    switch (variant) {
    case StatusBadgeVariant::active:
    case StatusBadgeVariant::paid:
    case StatusBadgeVariant::resolved: return QColor::fromRgba(kGreen);
    case StatusBadgeVariant::pending:
    case StatusBadgeVariant::draft: return QColor::fromRgba(kIndigo);
    case StatusBadgeVariant::suspended:
    case StatusBadgeVariant::overdue: return QColor::fromRgba(kRed);
    case StatusBadgeVariant::unpaid:
    case StatusBadgeVariant::onHold: return QColor::fromRgba(kAmber);
    case StatusBadgeVariant::refunded:
    case StatusBadgeVariant::answered: return QColor::fromRgba(kTeal);
    case StatusBadgeVariant::open:
    case StatusBadgeVariant::inProgress: return QColor::fromRgba(kBlue);
    case StatusBadgeVariant::customerReply: return QColor::fromRgba(kPurple);
    // These break out to the blue-grey below, which also catches a number cast from outside the
    // enum.
    case StatusBadgeVariant::terminated:
    case StatusBadgeVariant::cancelled:
    case StatusBadgeVariant::closed:
    case StatusBadgeVariant::unknown: break;
    }
    return QColor::fromRgba(kBlueGrey);
}

namespace StatusColors {

QColor base(const QString& status) { return statusBadgeBaseColor(statusBadgeVariantFromStatus(status)); }

QColor priority(const QString& priority) {
    const QString p = priority.trimmed().toLower();
    if (p == QLatin1String("high")) return QColor::fromRgba(0xFFD84315u);
    if (p == QLatin1String("medium")) return QColor::fromRgba(0xFF6A1B9Au);
    // Low, empty and unrecognised priorities all land here.
    return QColor::fromRgba(0xFF2E7D32u);
}

// Deep enough that the white count on it reads at 4.5:1.
QColor unreadDot() { return QColor::fromRgba(0xFFD32F2Fu); }

QColor notificationCategory(int index) {
    switch (index) {
    case 0: return QColor::fromRgba(kBlue);
    case 1: return QColor::fromRgba(kAmber);
    case 2: return QColor::fromRgba(kPurple);
    // Index 3, and any index out of range, negative ones included.
    default: return QColor::fromRgba(kGreen);
    }
}

} // namespace StatusColors
} // namespace qn
