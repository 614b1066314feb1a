#pragma once
// The fake account API answered in-process: a request reaches the server's handlers and its record
// without a socket, for service tests where the wire is not the point. Answers that only a socket
// can give (hanging, dropped, cut short) fail as a lost connection; a delay is ignored.
#include "core/http/http_transport.h"
#include "fake_account_server.h"

#include <functional>

namespace qn::fake {

class FakeAccountTransport final : public HttpTransport {
public:
    // clientRule: the status rule of the client this stands in for (unset: 200-299).
    explicit FakeAccountTransport(FakeAccountServer& server, std::function<bool(int)> clientRule = {})
        : _server(server), _clientRule(std::move(clientRule)) {}

    Task<HttpResponse> send(HttpRequest request) override;
    int sent() const { return _sent; }

private:
    FakeAccountServer& _server;
    std::function<bool(int)> _clientRule;
    int _sent = 0;
};

} // namespace qn::fake
