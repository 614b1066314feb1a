#pragma once
// Server HTML (ticket messages, announcements) as restricted rich text: only p, br, b, strong, i,
// em, u, ul, ol, li, blockquote, pre and code, and a with its href, survive; scripts, styles,
// images, frames, forms, comments and every other attribute are dropped, so showing a message
// never fetches anything. Links are opened only through ServerHtmlUrlPolicy when tapped.
#include <QString>

namespace qn {

QString sanitizeServerHtml(const QString& html);

} // namespace qn
