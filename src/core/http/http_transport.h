#pragma once
// What sends an HTTP request and brings back its answer: the libcurl client on the wire, or an
// in-process stand-in where the wire is not the point.
#include "core/async/task.h"
#include "core/http/http_types.h"

namespace qn {

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Throws HttpFailure. An answer whose status the request does not accept is a badResponse
    // failure carrying the answer (see acceptsStatus).
    virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

} // namespace qn
