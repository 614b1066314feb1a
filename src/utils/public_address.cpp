/*
 * Judges from an address's text whether it lies in publicly routable space, and unwraps IPv4
 * carried inside IPv6. Both public functions parse first; IPv4 then goes to the octet rules, while
 * IPv6 becomes sixteen bytes in network order for the prefix rules. Those hand mapped and
 * compatible forms back to the octet rules, so an embedded IPv4 address gets the same verdict as
 * the plain one.
 */
#include "utils/public_address.h"

#include <QHostAddress>
#include <array>

namespace qn {

namespace {

using V6 = std::array<quint8, 16>;

bool parse(const QString& text, QHostAddress& out) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.contains(QLatin1Char('%')) || t.contains(QLatin1Char('/'))) return false;
    return out.setAddress(t);
}

bool ipv4Routable(quint8 a, quint8 b, quint8 c) {
    if (a == 0 || a == 10 || a == 127) return false;
    // The mask keeps the top two bits, so b from 64 to 127 matches: 100 & 0xC0 is 64 and is
    // refused, 128 & 0xC0 is 128 and passes.
    if (a == 100 && (b & 0xC0) == 64) return false;
    if (a == 169 && b == 254) return false;
    if (a == 172 && (b & 0xF0) == 16) return false;
    if (a == 192 && b == 168) return false;
    if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
    if (a == 192 && b == 88 && c == 99) return false;
    if (a == 198 && (b == 18 || b == 19)) return false;
    if (a == 198 && b == 51 && c == 100) return false;
    if (a == 203 && b == 0 && c == 113) return false;
    if (a >= 224) return false;
    return true;
}

V6 bytesOf(const QHostAddress& address) {
    const Q_IPV6ADDR raw = address.toIPv6Address();
    V6 out{};
    for (int i = 0; i < 16; ++i) out[size_t(i)] = raw[i];
    return out;
}

bool zeros(const V6& b, int from, int to) {
    for (int i = from; i < to; ++i)
        if (b[size_t(i)] != 0) return false;
    return true;
}

quint16 word(const V6& b, int i) { return quint16((b[size_t(2 * i)] << 8) | b[size_t(2 * i + 1)]); }

bool isMapped(const V6& b) { return zeros(b, 0, 10) && b[10] == 0xff && b[11] == 0xff; }

// The few reachable services inside the IETF protocol assignments block.
bool reachableInIetfProtocolRange(const V6& b) {
    const quint16 w1 = word(b, 1);
    if (w1 == 1 && zeros(b, 4, 15) && b[15] >= 1 && b[15] <= 3) return true;  // 2001:1::1..3
    if (w1 == 3) return true;                                                 // 2001:3::/32
    if (w1 == 4 && word(b, 2) == 0x112) return true;                          // 2001:4:112::/48
    if ((w1 & 0xFFF0) == 0x20 || (w1 & 0xFFF0) == 0x30) return true;          // 2001:20::/28, 2001:30::/28
    return false;
}

bool ipv6Routable(const V6& b) {
    if (zeros(b, 0, 16)) return false;
    if (zeros(b, 0, 15) && b[15] == 1) return false;
    if (isMapped(b)) return ipv4Routable(b[12], b[13], b[14]);
    const quint16 w0 = word(b, 0);
    if (w0 == 0x64 && word(b, 1) == 0xff9b && zeros(b, 4, 12)) return true;
    if (w0 == 0x64 && word(b, 1) == 0xff9b && word(b, 2) == 1) return false;
    if (zeros(b, 0, 12)) return ipv4Routable(b[12], b[13], b[14]);
    if (b[0] == 0xff || (b[0] & 0xfe) == 0xfc) return false;
    if (b[0] == 0xfe && ((b[1] & 0xc0) == 0x80 || (b[1] & 0xc0) == 0xc0)) return false;
    if (w0 == 0x100 && zeros(b, 2, 6) && (word(b, 3) == 0 || word(b, 3) == 1)) return false;
    if (w0 == 0x5f00) return false;
    if (w0 == 0x3fff && (word(b, 1) & 0xF000) == 0) return false;
    if (w0 == 0x2001 && word(b, 1) == 0x0db8) return false;
    // Covers 2001::/23. The 2001, 2002 and 3fff tests must stay above the 2000::/3 test, which
    // would accept them all: 0x3f & 0xe0 is 0x20.
    if (w0 == 0x2001 && word(b, 1) < 0x200) return reachableInIetfProtocolRange(b);
    if (w0 == 0x2002) return false;
    if ((b[0] & 0xe0) == 0x20) return true;
    return false;
}

} // namespace

bool isGloballyRoutableIp(const QString& ip) {
    QHostAddress address;
    if (!parse(ip, address)) return false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v = address.toIPv4Address();
        // The fourth octet is not passed, since no IPv4 rule depends on it.
        return ipv4Routable(quint8(v >> 24), quint8(v >> 16), quint8(v >> 8));
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) return ipv6Routable(bytesOf(address));
    return false;
}

QString normalizePublicIp(const QString& ip) {
    QHostAddress address;
    // Text that does not parse and plain IPv4 come back untouched, outer blanks included, as parse
    // trims only its own copy.
    if (!parse(ip, address) || address.protocol() != QAbstractSocket::IPv6Protocol) return ip;
    const V6 b = bytesOf(address);
    if (!isMapped(b) && !zeros(b, 0, 12)) return ip;
    return QStringLiteral("%1.%2.%3.%4").arg(b[12]).arg(b[13]).arg(b[14]).arg(b[15]);
}

} // namespace qn
