/*
 * Turns a cancellation choice and its free text into one bracketed string, filtering the text
 * first, then cutting its length, then choosing the prefix.
 */
#include "services/subscriptions/cancel_reason.h"

#include <QTextBoundaryFinder>

namespace qn {

QString cancelReasonWire(CancelReasonTag tag) {
    switch (tag) {
    case CancelReasonTag::notUsing: return QStringLiteral("not-using");
    case CancelReasonTag::switchingOrPrice: return QStringLiteral("switching-or-price");
    case CancelReasonTag::technical: return QStringLiteral("technical");
    case CancelReasonTag::seasonal: return QStringLiteral("seasonal");
    case CancelReasonTag::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("other");
}

QString buildCancelReasonPayload(const std::optional<QString>& text, std::optional<CancelReasonTag> tag) {
    QString kept;
    const QString trimmed = text.value_or(QString()).trimmed();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c.isHighSurrogate() || c.isLowSurrogate()) continue;  // beyond the BMP (most emoji)
        kept.append(c);
    }
    // Dropping surrogates can expose spaces at the ends: "ok 👍" leaves "ok " until this second
    // trim.
    kept = kept.trimmed();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
    int count = 0;
    // Cuts on a grapheme boundary, so a base letter keeps its combining marks; exactly 500
    // graphemes pass unchanged.
    for (qsizetype at = graphemes.toNextBoundary(); at >= 0; at = graphemes.toNextBoundary()) {
        if (++count == kCancelReasonMaxChars) {
            kept.truncate(at);
            break;
        }
    }
    // Emoji-only text without a tag also ends here, while "hi" without a tag gives "[other] hi".
    if (!tag && kept.isEmpty()) return QStringLiteral("[skipped]");
    const QString word = tag ? cancelReasonWire(*tag) : QStringLiteral("other");
    return kept.isEmpty() ? QLatin1Char('[') + word + QLatin1Char(']') : QLatin1Char('[') + word + QStringLiteral("] ") + kept;
}

} // namespace qn
