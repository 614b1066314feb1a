#pragma once
// Server HTML (ticket messages, announcements) as restricted rich text: only p, br, b, strong, i,
// em, u, ul, ol, li, blockquote, pre and code, and a with its href, survive; scripts, styles,
// images, frames, forms, comments and every other attribute are dropped, so showing a message
// never fetches anything. Links are opened only through ServerHtmlUrlPolicy when tapped.
#include <QString>

namespace qn {

// Bounds that keep the laid-out text small whatever the server sends: elements nested deeper
// than the depth lose their tags (their text stays), text past the length is cut with an
// ellipsis, and only the input's first characters are read at all.
inline constexpr qsizetype kServerHtmlMaxDepth = 8;
// Quotes and lists indent: fewer of them nest, so that the text keeps most of a phone's width.
inline constexpr qsizetype kServerHtmlMaxBlockDepth = 4;
// About what a rich-text item lays out within one frame's budget (10,000 took longer).
inline constexpr qsizetype kServerHtmlMaxText = 4000;
inline constexpr qsizetype kServerHtmlMaxOutput = 40000;
inline constexpr qsizetype kServerHtmlMaxInput = 400000;
// Elements open at once that are followed (kept or dropped, so that closing tags pair up).
inline constexpr qsizetype kServerHtmlMaxOpen = 256;

// What a reduction did: its steps on the open elements (each opening, closing and lookup is one,
// so they grow with the input, never with its square) and the most elements open at once.
struct ServerHtmlWork {
    qsizetype steps = 0;
    qsizetype deepestOpen = 0;
};

QString sanitizeServerHtml(const QString& html, ServerHtmlWork* work = nullptr);

// Server strings shown as plain text are cut before layout: a title, a name or a subject to a
// line's worth, a note to a paragraph's.
inline constexpr qsizetype kServerLineMax = 300;
inline constexpr qsizetype kServerParagraphMax = 4000;
// The text cut to at most `max` characters, with an ellipsis when cut (a surrogate pair is never split).
QString boundedServerText(const QString& text, qsizetype max = kServerLineMax);
// A message that may be plain text (what this client sends) or server HTML: plain text keeps its
// line breaks and is shown escaped; HTML is reduced as above.
QString messageAsRichText(const QString& message);

// Rich text as a view hands it to its document, with nothing left that the document would load
// itself: the document reads a local file on the window's thread (a FIFO there stalls it) and
// decodes an inline image of any size. Images stay only as inline (data:) images of at most
// kInlineImageMaxBytes and kInlineImageMaxSide pixels a side; other images, background images,
// style sheets and embedded objects are removed. What markup lies between stays as it was.
inline constexpr qsizetype kInlineImageMaxBytes = 64 * 1024;
inline constexpr int kInlineImageMaxSide = 512;
QString richTextWithoutLoads(const QString& html);
// Whether `src` is a data: URL of an image within those bounds (read from its header, not decoded).
bool isSmallInlineImage(const QString& src);

// Server Markdown (release notes) bounded before it is parsed: cut with an ellipsis, and no line
// nested (quotes, lists, indentation) deeper than the depth bound.
QString boundServerMarkdown(const QString& markdown);

// Server HTML as plain text (tags gone, entities decoded, blanks folded), cut with an ellipsis.
QString serverHtmlAsPlainText(const QString& html, qsizetype maxLength);

// Server HTML as the markup of a desktop notification body: only b, i and u survive, text escaped.
QString serverHtmlAsNotificationMarkup(const QString& html, qsizetype maxLength, ServerHtmlWork* work = nullptr);

} // namespace qn
