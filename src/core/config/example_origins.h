#pragma once
// Whether a build's service origins are only the placeholders of the example configuration: the
// sign-in page then says that no account can be reached and points at the demo.
#include <QStringList>

namespace qn {

// True when at least one origin names a reserved example host (".test", ".example", ".invalid",
// "example.com/.net/.org" and their subdomains) and none names a public host; loopback origins
// (a local service) are neither.
bool holdsOnlyExampleOrigins(const QStringList& origins);

} // namespace qn
