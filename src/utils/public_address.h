#pragma once
// Which addresses count as the device's public address: the routability rules and the IPv4 form of
// IPv4-mapped and IPv4-compatible IPv6 addresses.
#include <QString>

namespace qn {

// False for an empty text, a text that is no address, and every private, loopback, shared,
// documentation, benchmarking, multicast or reserved range.
bool isGloballyRoutableIp(const QString& ip);
// An IPv4-mapped or IPv4-compatible IPv6 address becomes dotted IPv4; anything else comes back as is.
QString normalizePublicIp(const QString& ip);

} // namespace qn
