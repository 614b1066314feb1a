#pragma once
// How a catalogue text is laid out in a right-to-left language. Left alone, a line takes its
// direction from its first letter, so a line that starts with a Latin name or an address reads
// left to right and its numbers drift away from their units; the view therefore starts such lines
// with a right-to-left mark and sets every text argument apart in a first-strong isolate.
#include <QString>

namespace qn::l10n {

inline constexpr QChar kFirstStrongIsolate(0x2068);
inline constexpr QChar kPopDirectionalIsolate(0x2069);
inline constexpr QChar kRightToLeftMark(0x200F);

// True for the catalogue languages written right to left (Arabic, Persian).
bool isRightToLeftLanguage(QStringView localeName);

// The text between FSI and PDI, so that it takes its direction from its own first letter and
// neither borrows nor lends direction to the sentence around it. An empty text stays empty.
QString isolated(const QString& text);

// The text with each line that would not start right to left opened by an RLM, placed after a
// leading Markdown block marker ("# ", "- ", "1. ") so that headings and lists stay what they are.
QString rightToLeftParagraphs(const QString& text);

}  // namespace qn::l10n
