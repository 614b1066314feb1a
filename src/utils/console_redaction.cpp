/*
 * Masks credentials in console output. The installed message handler passes a message through
 * redactConsoleText(), which cuts it into addresses and the text around them: addresses go to
 * maskAddress(), the rest to CredentialRedactor. The result then goes to the handler that was in
 * place before, which is kept in a function-local static filled in once at installation.
 */
#include "utils/console_redaction.h"

#include "utils/credential_redactor.h"

#include <QtGlobal>
#include <atomic>

namespace qn {

namespace {

bool endsAddress(QChar c) {
    return c.isSpace() || c == u'\'' || c == u'"' || c == u'<' || c == u'>' || c == u'`' || c == u')' || c == u']';
}

bool isSchemeChar(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c.isDigit() || c == u'+' || c == u'-' || c == u'.'; }

// One address: the query's values, the fragment and the user part become "***".
QString maskAddress(const QString& address) {
    QString out = address;
    const qsizetype hash = out.indexOf(u'#');
    // The fragment goes first, so a question mark inside it is gone before the query is looked
    // for.
    if (hash >= 0) out = out.left(hash) + QStringLiteral("#***");
    const qsizetype question = out.indexOf(u'?');
    if (question >= 0) {
        const qsizetype end = out.indexOf(u'#', question);
        const QString query = out.mid(question + 1, end < 0 ? -1 : end - question - 1);
        QStringList pairs = query.split(u'&');
        for (QString& pair : pairs) {
            const qsizetype eq = pair.indexOf(u'=');
            // Keys stay readable and a bare word is masked whole: "k=v&x" becomes "k=***&***".
            pair = eq < 0 ? QStringLiteral("***") : pair.left(eq + 1) + QStringLiteral("***");
        }
        out = out.left(question + 1) + pairs.join(u'&') + (end < 0 ? QString() : out.mid(end));
    }
    // Needs "://" in the address; the caller passes nothing without it.
    const qsizetype authority = out.indexOf(QStringLiteral("://")) + 3;
    qsizetype hostEnd = out.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = out.indexOf(stop, authority);
        if (at >= 0 && at < hostEnd) hostEnd = at;
    }
    // Takes the last @ before the host part ends, so an @ inside a password is masked with it,
    // while one in the path is left alone.
    const qsizetype at = out.lastIndexOf(u'@', hostEnd - 1);
    if (at >= authority) out = out.left(authority) + QStringLiteral("***") + out.mid(at);
    return out;
}

QtMessageHandler& previousHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void redactingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString shown = redactConsoleText(message);
    if (QtMessageHandler previous = previousHandler()) previous(type, context, shown);
}

} // namespace

QString redactConsoleText(const QString& text) {
    if (text.isEmpty()) return text;
    QString out;
    out.reserve(text.size());
    // copied marks the end of what is already in out, search where to look next. They differ after
    // a "://" without a scheme, whose text then joins the next plain piece.
    qsizetype copied = 0;
    qsizetype search = 0;
    while (true) {
        const qsizetype mark = text.indexOf(QStringLiteral("://"), search);
        if (mark < 0) break;
        qsizetype start = mark;
        while (start > copied && isSchemeChar(text.at(start - 1))) --start;
        qsizetype end = mark + 3;
        while (end < text.size() && !endsAddress(text.at(end))) ++end;
        if (start == mark) {  // no scheme before "://": not an address
            search = mark + 3;
            continue;
        }
        out += CredentialRedactor::redact(text.mid(copied, start - copied));
        out += maskAddress(text.mid(start, end - start));
        copied = end;
        search = end;
    }
    out += CredentialRedactor::redact(text.mid(copied));
    return out;
}

void installRedactingMessageHandler() {
    static std::atomic<bool> installed{false};
    // Runs once: installing again would return redactingHandler as the previous handler, and it
    // would then call itself without end.
    if (installed.exchange(true)) return;
    previousHandler() = qInstallMessageHandler(redactingHandler);
}

} // namespace qn
