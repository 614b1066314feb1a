#include "utils/server_html.h"

#include <QSet>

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

QString sanitizeServerHtml(const QString& html) {
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    const qsizetype n = html.size();
    QString skipUntil;  // inside a dropped element: its closing tag
    while (i < n) {
        const QChar c = html[i];
        if (c != QLatin1Char('<')) {
            if (skipUntil.isEmpty()) out += (c == QLatin1Char('>')) ? QStringLiteral("&gt;") : QString(c);
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QStringLiteral("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const qsizetype close = html.indexOf(QLatin1Char('>'), i + 1);
        if (close < 0) {
            // An unfinished tag: what follows is shown as text, never as markup.
            if (skipUntil.isEmpty()) out += QStringLiteral("&lt;") + html.mid(i + 1).toHtmlEscaped();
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
        if (!keptTags().contains(name)) continue;
        if (closing) {
            if (name != QLatin1String("br")) out += QStringLiteral("</") + name + QLatin1Char('>');
            continue;
        }
        if (name == QLatin1String("a")) {
            const QString href = hrefOf(inner.mid(nameEnd));
            out += href.isEmpty() ? QStringLiteral("<a>") : QStringLiteral("<a href=\"") + escapeAttribute(href) + QStringLiteral("\">");
            continue;
        }
        out += QLatin1Char('<') + name + QLatin1Char('>');
    }
    return out;
}

} // namespace qn
