#pragma once
// What the toolkit and its libraries print goes through the same redaction as our own lines: a
// platform warning may quote an address whole, sign-in token and all.
#include <QString>

namespace qn {

// Every web address in the text keeps its scheme, host and path; the values of its query, its
// fragment and its user part are masked. Credentials outside an address are masked too.
QString redactConsoleText(const QString& text);

// Installs a message handler that redacts each message and hands it to the handler before it.
void installRedactingMessageHandler();

} // namespace qn
