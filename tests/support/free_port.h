#pragma once
#include <QCoreApplication>
#include <QTcpServer>

namespace qn::test {

// A loopback port that is free now, for a process (the core, a server) to bind a moment later.
// Taken below the kernel's ephemeral range (32768+), so no connection of a test running beside this
// one can hold it by then, and never the same port twice in one process; the start depends on the
// pid so that tests running side by side walk apart.
inline quint16 freeTcpPort() {
    static int next = 20000 + (QCoreApplication::applicationPid() % 500) * 20;
    for (int tries = 0; tries < 12000; ++tries) {
        const int port = next;
        next = next >= 32000 ? 20000 : next + 1;
        QTcpServer s;
        if (s.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) return static_cast<quint16>(port);
    }
    return 0;
}

} // namespace qn::test
