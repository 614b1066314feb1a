#pragma once
// Test builds: with QN_TEST_LOOPBACK_ONLY set in the environment, every name lookup and connection
// outside the loopback is refused before it leaves the process, so no test or screen render reaches
// another host (the built-in origins and probe hosts of the test configuration are real names).
// With QN_TEST_LOOPBACK_ONLY=names, names may be looked up as well, for a test that runs where the
// loopback is the only network and the name servers are its own: while the process sees any other
// network interface, names are refused as with any other value. Product builds never refuse.
#include <QString>

struct sockaddr;

namespace qn::loopback_guard {

#ifdef QN_TEST_BUILD
bool active();
// A host name or address literal that may not be looked up or reached. `resolvedLocally`: the name
// is mapped to an address by the request itself (no lookup leaves the process).
bool refusesHost(const QString& host, bool resolvedLocally = false);
bool refusesAddress(const sockaddr* address);
#else
inline bool active() { return false; }
inline bool refusesHost(const QString&, bool = false) { return false; }
inline bool refusesAddress(const sockaddr*) { return false; }
#endif

} // namespace qn::loopback_guard
