#include "utils/server_html.h"

#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QImageReader>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace qn {

namespace {

const QSet<QString>& keptTags() {
    static const QSet<QString> tags{QStringLiteral("p"),  QStringLiteral("br"),         QStringLiteral("b"),
                                    QStringLiteral("strong"), QStringLiteral("i"),      QStringLiteral("em"),
                                    QStringLiteral("u"),  QStringLiteral("ul"),         QStringLiteral("ol"),
                                    QStringLiteral("li"), QStringLiteral("blockquote"), QStringLiteral("pre"),
                                    QStringLiteral("code"), QStringLiteral("a")};
    return tags;
}

// Elements dropped with everything inside them.
const QSet<QString>& droppedWithContent() {
    static const QSet<QString> tags{QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("iframe"),
                                    QStringLiteral("object"), QStringLiteral("embed"),    QStringLiteral("template"),
                                    QStringLiteral("head"),   QStringLiteral("title"),    QStringLiteral("svg"),
                                    QStringLiteral("math"),   QStringLiteral("noscript"), QStringLiteral("textarea"),
                                    QStringLiteral("select"), QStringLiteral("frameset"), QStringLiteral("noembed")};
    return tags;
}

QString escapeAttribute(const QString& value) {
    QString out = value;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

QString decodeBasicEntities(QString value) {
    value.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    value.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    value.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    value.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    value.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return value;
}

// The href of an opening tag's attribute text, if any.
QString hrefOf(const QString& attributes) {
    qsizetype i = 0;
    const qsizetype n = attributes.size();
    while (i < n) {
        while (i < n && (attributes[i].isSpace() || attributes[i] == QLatin1Char('/'))) ++i;
        const qsizetype nameStart = i;
        while (i < n && !attributes[i].isSpace() && attributes[i] != QLatin1Char('=') && attributes[i] != QLatin1Char('/')) ++i;
        const QString name = attributes.mid(nameStart, i - nameStart).toLower();
        while (i < n && attributes[i].isSpace()) ++i;
        QString value;
        if (i < n && attributes[i] == QLatin1Char('=')) {
            ++i;
            while (i < n && attributes[i].isSpace()) ++i;
            if (i < n && (attributes[i] == QLatin1Char('"') || attributes[i] == QLatin1Char('\''))) {
                const QChar quote = attributes[i++];
                const qsizetype start = i;
                while (i < n && attributes[i] != quote) ++i;
                value = attributes.mid(start, i - start);
                if (i < n) ++i;
            } else {
                const qsizetype start = i;
                while (i < n && !attributes[i].isSpace()) ++i;
                value = attributes.mid(start, i - start);
            }
        }
        if (name == QLatin1String("href")) return decodeBasicEntities(value).trimmed();
        if (name.isEmpty() && i == nameStart) ++i;
    }
    return QString();
}

} // namespace

namespace {

bool isBlock(const QString& name) {
    return name == QLatin1String("p") || name == QLatin1String("ul") || name == QLatin1String("ol") ||
           name == QLatin1String("li") || name == QLatin1String("blockquote") || name == QLatin1String("pre");
}

bool indenting(const QString& name) {
    return name == QLatin1String("blockquote") || name == QLatin1String("ul") || name == QLatin1String("ol");
}

// The output being built: text is counted (an entity as one character) and cut at the bound,
// elements past the depth bound are dropped with their tags only (their text stays).
class BoundedHtml {
public:
    BoundedHtml(qsizetype inputSize, qsizetype maxText, ServerHtmlWork* work) : _maxText(maxText), _work(work) {
        _out.reserve(std::min(inputSize, maxText * 2));
    }

    bool full() const { return _cut; }

    void text(QStringView chunk) {
        for (qsizetype i = 0; i < chunk.size() && !_cut; ++i) {
            if (_textLength >= _maxText || _out.size() >= kServerHtmlMaxOutput) {
                cut();
                return;
            }
            const QChar c = chunk[i];
            if (c == QLatin1Char('&')) {
                // An entity is kept whole (or escaped when it is not one), never cut in two.
                qsizetype end = i + 1;
                while (end < chunk.size() && end - i <= 32 && (chunk[end].isLetterOrNumber() || chunk[end] == QLatin1Char('#'))) ++end;
                if (end < chunk.size() && end > i + 1 && chunk[end] == QLatin1Char(';')) {
                    _out += chunk.mid(i, end - i + 1);
                    i = end;
                } else {
                    _out += QStringLiteral("&amp;");
                }
            } else if (c == QLatin1Char('>')) {
                _out += QStringLiteral("&gt;");
            } else if (c == QLatin1Char('<')) {
                _out += QStringLiteral("&lt;");
            } else {
                _out += c;
                // A surrogate pair stays together.
                if (c.isHighSurrogate() && i + 1 < chunk.size() && chunk[i + 1].isLowSurrogate()) _out += chunk[++i];
            }
            ++_textLength;
        }
    }

    // A tag not kept that separates text (a paragraph, a line break) leaves one blank in its place.
    void separate() {
        if (!_cut && !_out.isEmpty() && !_out.back().isSpace() && _out.back() != QLatin1Char('>')) text(u" ");
    }

    void open(const QString& name, const QString& tag) {
        if (_cut) return;
        // The paragraphs and list items the server leaves open end where the next one begins: the
        // innermost open block is the one to end when it is of the same kind.
        if ((name == QLatin1String("p") || name == QLatin1String("li")) && !_blocks.isEmpty()) {
            count();
            if (_stack[_blocks.last()].name == name) closeDownTo(_blocks.last());
        }
        if (name == QLatin1String("br")) {
            if (_out.size() < kServerHtmlMaxOutput) _out += tag;
            return;
        }
        // Past this many open elements an opening tag is ignored altogether, so that no nesting,
        // however deep, makes the bookkeeping grow.
        if (_stack.size() >= kServerHtmlMaxOpen) {
            if (isBlock(name)) separate();
            return;
        }
        const bool indents = indenting(name);
        const bool kept = _keptDepth < kServerHtmlMaxDepth && (!indents || _indentDepth < kServerHtmlMaxBlockDepth) &&
                          _out.size() < kServerHtmlMaxOutput;
        count();
        _byName[name].append(_stack.size());
        if (isBlock(name)) _blocks.append(_stack.size());
        _stack.append({name, kept});
        if (_work) _work->deepestOpen = std::max(_work->deepestOpen, _stack.size());
        if (kept) {
            ++_keptDepth;
            if (indents) ++_indentDepth;
            _out += tag;
        }
    }

    void close(const QString& name) {
        if (_cut) return;
        count();
        // The innermost open element of that name; a closing tag that opened nothing is dropped.
        const auto open = _byName.constFind(name);
        if (open != _byName.constEnd() && !open->isEmpty()) closeDownTo(open->last());
    }

    QString finish() {
        closeDownTo(0);
        return std::move(_out);
    }

private:
    struct Open {
        QString name;
        bool kept;
    };

    void cut() {
        _out += QChar(0x2026);
        _cut = true;
    }

    void closeDownTo(qsizetype index) {
        while (_stack.size() > index) {
            count();
            const Open top = _stack.takeLast();
            _byName[top.name].removeLast();
            if (!_blocks.isEmpty() && _blocks.last() == _stack.size()) _blocks.removeLast();
            if (!top.kept) continue;
            --_keptDepth;
            if (indenting(top.name)) --_indentDepth;
            _out += QStringLiteral("</") + top.name + QLatin1Char('>');
        }
    }

    void count() {
        if (_work) ++_work->steps;
    }

    const qsizetype _maxText;
    ServerHtmlWork* const _work;
    QString _out;
    QList<Open> _stack;  // every element open, kept or dropped, so that closing tags pair up
    // Where in the stack each name and each block element is open, innermost last: each tag finds
    // its element at once instead of searching the stack.
    QHash<QString, QList<qsizetype>> _byName;
    QList<qsizetype> _blocks;
    qsizetype _keptDepth = 0;
    qsizetype _indentDepth = 0;
    qsizetype _textLength = 0;
    bool _cut = false;
};

QString boundedHtml(const QString& html, const QSet<QString>& kept, qsizetype maxText, ServerHtmlWork* work) {
    // Only a bounded prefix is looked at: beyond it nothing could be shown anyway.
    const qsizetype n = std::min(html.size(), kServerHtmlMaxInput);
    const QStringView read = QStringView(html).left(n);  // every search stays within the bound
    BoundedHtml out(n, maxText, work);
    qsizetype i = 0;
    QString skipUntil;  // inside a dropped element: its closing tag
    while (i < n && !out.full()) {
        if (html[i] != QLatin1Char('<')) {
            qsizetype end = read.indexOf(QLatin1Char('<'), i);
            if (end < 0 || end > n) end = n;
            if (skipUntil.isEmpty()) out.text(QStringView(html).mid(i, end - i));
            i = end;
            continue;
        }
        // A "<" that begins no tag ("1 < 2") is text.
        if (i + 1 >= n || !(html[i + 1].isLetter() || html[i + 1] == QLatin1Char('/') || html[i + 1] == QLatin1Char('!') ||
                            html[i + 1] == QLatin1Char('?'))) {
            if (skipUntil.isEmpty()) out.text(u"<");
            ++i;
            continue;
        }
        if (QStringView(html).mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = read.indexOf(u"-->", i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const qsizetype close = read.indexOf(QLatin1Char('>'), i + 1);
        if (close < 0 || close >= n) {
            // An unfinished tag: what follows is shown as text, never as markup.
            if (skipUntil.isEmpty()) out.text(QStringView(html).mid(i, n - i));
            break;
        }
        QString inner = html.mid(i + 1, close - i - 1);
        i = close + 1;
        const bool closing = inner.startsWith(QLatin1Char('/'));
        if (closing) inner.remove(0, 1);
        qsizetype nameEnd = 0;
        while (nameEnd < inner.size() && (inner[nameEnd].isLetterOrNumber())) ++nameEnd;
        const QString name = inner.left(nameEnd).toLower();
        if (!skipUntil.isEmpty()) {
            if (closing && name == skipUntil) skipUntil.clear();
            continue;
        }
        if (name.isEmpty()) continue;  // "<!DOCTYPE", "<?xml", stray "<"
        if (!closing && droppedWithContent().contains(name)) {
            if (!inner.trimmed().endsWith(QLatin1Char('/'))) skipUntil = name;
            continue;
        }
        if (!kept.contains(name)) {
            if (name == QLatin1String("br") || isBlock(name)) out.separate();
            continue;
        }
        if (closing) {
            if (name != QLatin1String("br")) out.close(name);
            continue;
        }
        if (name == QLatin1String("a")) {
            const QString href = hrefOf(inner.mid(nameEnd));
            out.open(name, href.isEmpty() ? QStringLiteral("<a>") : QStringLiteral("<a href=\"") + escapeAttribute(href) + QStringLiteral("\">"));
            continue;
        }
        out.open(name, QLatin1Char('<') + name + QLatin1Char('>'));
    }
    if (!out.full() && n < html.size()) out.text(QString(QChar(0x2026)));
    return out.finish();
}

QString decodeEntities(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An entity ends within 33 characters: the search for its ';' reaches no further.
        const qsizetype end = text[i] == QLatin1Char('&') ? QStringView(text).mid(i, 34).indexOf(QLatin1Char(';')) : -1;
        if (end < 0) {
            out += text[i];
            continue;
        }
        const QStringView entity = QStringView(text).mid(i + 1, end - 1);
        char32_t code = 0;
        if (entity == u"amp") code = '&';
        else if (entity == u"lt") code = '<';
        else if (entity == u"gt") code = '>';
        else if (entity == u"quot") code = '"';
        else if (entity == u"apos") code = '\'';
        else if (entity == u"nbsp") code = ' ';
        else if (entity.startsWith(u'#')) {
            bool ok = false;
            const uint value = entity.startsWith(u"#x") || entity.startsWith(u"#X") ? entity.mid(2).toUInt(&ok, 16) : entity.mid(1).toUInt(&ok, 10);
            if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) code = value;
        }
        if (code == 0) {
            out += text[i];
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        i += end;
    }
    return out;
}

} // namespace

QString sanitizeServerHtml(const QString& html, ServerHtmlWork* work) { return boundedHtml(html, keptTags(), kServerHtmlMaxText, work); }

QString boundedServerText(const QString& text, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype keep = std::max<qsizetype>(max - 1, 0);
    if (keep > 0 && text[keep - 1].isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

QString serverHtmlAsPlainText(const QString& html, qsizetype maxLength) {
    static const QSet<QString> none;
    return decodeEntities(boundedHtml(html, none, maxLength, nullptr)).simplified();
}

QString serverHtmlAsNotificationMarkup(const QString& html, qsizetype maxLength, ServerHtmlWork* work) {
    // The notification markup's own subset; links would open outside the client's link rule.
    static const QSet<QString> basic{QStringLiteral("b"), QStringLiteral("i"), QStringLiteral("u")};
    return boundedHtml(html, basic, maxLength, work).simplified();
}

QString boundServerMarkdown(const QString& markdown) {
    // Cut first (the parse itself is what takes the time), then flatten each line's container
    // prefix: quote markers, list markers and indentation beyond the depth bound go.
    const QString cut = markdown.size() > kServerHtmlMaxText * 2 ? markdown.left(kServerHtmlMaxText * 2) + QChar(0x2026) : markdown;
    QStringList lines = cut.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QString prefix;
        qsizetype i = 0, indent = 0, markers = 0;
        while (i < line.size()) {
            const QChar c = line[i];
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
                if (indent++ < kServerHtmlMaxDepth * 2) prefix += c;
                ++i;
            } else if ((c == QLatin1Char('>') || ((c == QLatin1Char('-') || c == QLatin1Char('*') || c == QLatin1Char('+')) &&
                                                   i + 1 < line.size() && line[i + 1] == QLatin1Char(' ')))) {
                if (markers++ < kServerHtmlMaxDepth) prefix += c;
                ++i;
            } else {
                break;
            }
        }
        if (indent > kServerHtmlMaxDepth * 2 || markers > kServerHtmlMaxDepth) line = prefix + line.mid(i);
    }
    return lines.join(QLatin1Char('\n'));
}

QString messageAsRichText(const QString& message) {
    // Possessive blanks: a "<" followed by a long run of blanks is read once, not once per blank.
    static const QRegularExpression tag(QStringLiteral("<\\s*+/?\\s*+(p|br|b|strong|i|em|u|ul|ol|li|blockquote|pre|code|a|div|span)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    // Only what the reduction reads is looked at; plain text is bounded like HTML before layout.
    const QString head = message.left(kServerHtmlMaxInput);
    if (head.contains(tag)) return sanitizeServerHtml(message);
    QString text = head.toHtmlEscaped();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return sanitizeServerHtml(text);
}


bool isSmallInlineImage(const QString& src) {
    const QString trimmed = src.trimmed();
    if (!trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) return false;
    // Base64 and percent-encoding at most double what they carry.
    if (trimmed.size() > 2 * kInlineImageMaxBytes + 256) return false;
    const qsizetype comma = trimmed.indexOf(u',');
    if (comma < 0) return false;
    const QString header = trimmed.mid(5, comma - 5).toLower();
    QByteArray payload = QByteArray::fromPercentEncoding(trimmed.mid(comma + 1).toLatin1());
    if (header.endsWith(QLatin1String(";base64"))) payload = QByteArray::fromBase64(payload);
    if (payload.isEmpty() || payload.size() > kInlineImageMaxBytes) return false;
    QBuffer buffer(&payload);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();  // from the header, before anything is decoded
    return size.isValid() && size.width() <= kInlineImageMaxSide && size.height() <= kInlineImageMaxSide;
}

QString richTextWithoutLoads(const QString& html) {
    // Elements that name something to load, whole (style sheets with their content).
    static const QRegularExpression loading(
        QStringLiteral(R"re(<\s*style\b.*?<\s*/\s*style\s*>|<\s*(img|image|link|object|embed|iframe|frame|video|audio|source|input|style)\b[^>]*>)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression source(QStringLiteral(R"re(\bsrc\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+)))re"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Attributes that load: background images and styles (which may name url(...)).
    static const QRegularExpression loadingAttribute(
        QStringLiteral(R"re(\s(background|style|srcset|poster|data)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))re"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    out.reserve(html.size());
    qsizetype at = 0;
    for (auto it = loading.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        if (m.captured(1).compare(QLatin1String("img"), Qt::CaseInsensitive) != 0) continue;
        const QRegularExpressionMatch src = source.match(m.captured(0));
        const QString value = src.hasMatch() ? src.captured(2) + src.captured(3) + src.captured(4) : QString();
        if (isSmallInlineImage(value)) out += QStringLiteral("<img src=\"%1\">").arg(value.trimmed().toHtmlEscaped());
    }
    out += QStringView(html).mid(at);
    // Attributes of the tags that remain.
    QString cleaned;
    cleaned.reserve(out.size());
    qsizetype from = 0;
    while (from < out.size()) {
        const qsizetype open = out.indexOf(u'<', from);
        if (open < 0) {
            cleaned += QStringView(out).mid(from);
            break;
        }
        const qsizetype close = out.indexOf(u'>', open);
        cleaned += QStringView(out).mid(from, open - from);
        if (close < 0) {
            cleaned += QStringView(out).mid(open);
            break;
        }
        QString tag = out.mid(open, close - open + 1);
        if (!tag.startsWith(QLatin1String("<img src=\"data:"))) tag.remove(loadingAttribute);
        cleaned += tag;
        from = close + 1;
    }
    return cleaned;
}
} // namespace qn
