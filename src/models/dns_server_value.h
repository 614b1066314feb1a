#pragma once
// The forms a DNS server text may take, shared by the settings' edit check and the document's
// resolver section.
#include <QString>
#include <optional>

namespace qn::dns_section {

struct UriForm {
    const char* scheme;
    const char* type;
    bool hasPath;
};

// The URI form an address starts with ("https://", "h3://", "tls://"), or null for a plain address.
const UriForm* uriForm(const QString& address);

// Why a resolver text is none of the forms a DNS server can be built from ("https://", "h3://",
// "tls://" with a host, optional port and path; or a plain IP address), or nothing when it is one.
std::optional<QString> dnsServerValueProblem(const QString& value);

} // namespace qn::dns_section
