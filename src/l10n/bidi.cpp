/*
 * Prepares text for right-to-left display with invisible direction characters.
 * rightToLeftParagraphs walks the text line by line and asks blockMarkerLength where a mark can go
 * without breaking Markdown; isolated wraps a single value instead.
 */
#include "l10n/bidi.h"

#include <QLocale>

namespace qn::l10n {

namespace {

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Length of a leading Markdown heading, bullet or numbered-list marker with its blanks; 0 if none.
qsizetype blockMarkerLength(QStringView line) {
    qsizetype i = 0;
    if (line.startsWith(u'#')) {
        while (i < line.size() && i < 6 && line[i] == u'#') ++i;
    } else if (line.startsWith(u'-') || line.startsWith(u'*') || line.startsWith(u'+')) {
        i = 1;
    } else {
        while (i < line.size() && i < 9 && isAsciiDigit(line[i])) ++i;
        if (i == 0 || i >= line.size() || (line[i] != u'.' && line[i] != u')')) return 0;
        ++i;
    }
    // A marker counts only with a blank after it: "12. x" stops here at 3 and returns 4, while
    // "-5" returns 0.
    const qsizetype blanks = i;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    return i > blanks ? i : 0;
}

}  // namespace

bool isRightToLeftLanguage(QStringView localeName) {
    return QLocale(localeName.toString()).textDirection() == Qt::RightToLeft;
}

QString isolated(const QString& text) {
    if (text.isEmpty()) return text;
    QString out;
    out.reserve(text.size() + 2);
    out.append(kFirstStrongIsolate).append(text).append(kPopDirectionalIsolate);
    return out;
}

QString rightToLeftParagraphs(const QString& text) {
    QString out;
    out.reserve(text.size() + 4);
    const QStringView all(text);
    qsizetype start = 0;
    while (true) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0) end = all.size();
        // A line with no strong letter, such as "123", is not right to left either and also gets
        // the mark.
        const QStringView line = all.sliced(start, end - start);
        // isRightToLeft looks at the first strong letter outside isolates, as the layout does.
        if (!line.isEmpty() && !line.isRightToLeft()) {
            const qsizetype marker = blockMarkerLength(line);
            out.append(line.first(marker)).append(kRightToLeftMark).append(line.sliced(marker));
        } else {
            out.append(line);
        }
        // Tested before the newline is added, so line breaks are kept exactly: "a\n" ends with an
        // empty last line.
        if (end == all.size()) break;
        out.append(u'\n');
        start = end + 1;
    }
    return out;
}

}  // namespace qn::l10n
