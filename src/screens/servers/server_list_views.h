#pragma once
// The server list as the views share it: the entry with its flags (home tile, servers button, the
// list page and the connect button reach the same one) and the choice the list closes with. The
// ViewContext owns one while services exist.
#include "screens/servers/server_list_entry.h"

#include <QObject>
#include <memory>
#include <optional>

namespace qn {

class Navigator;
class PingManager;
class ServersWiring;
struct ViewServices;

class ServerListViews {
public:
    ServerListViews(const ViewServices& services, Navigator& navigator);
    ~ServerListViews();

    ServerListEntry& entry() { return *_entry; }
    PingManager& pingManager();
    // The list page hands over the node it committed, then closes.
    void noteChosen(NodeService::SelectedNode node) { _chosen = std::move(node); }
    std::optional<NodeService::SelectedNode> takeChosen() {
        auto c = std::move(_chosen);
        _chosen.reset();
        return c;
    }

private:
    class Host;
    std::unique_ptr<Host> _host;
    std::unique_ptr<ServerListEntry> _entry;
    ServersWiring* _wiring;
    std::optional<NodeService::SelectedNode> _chosen;
};

} // namespace qn
