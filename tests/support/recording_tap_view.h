#pragma once
// The server list as a node tap sees it: English texts, and every close with its result.
#include "app_localizations.h"
#include "services/selection/node_tap_service.h"

#include <memory>
#include <optional>
#include <vector>

namespace qn::test {

class RecordingTapView final : public NodeTapView {
public:
    std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QStringView(u"en"));
    std::vector<std::optional<NodeService::SelectedNode>> closes;
    const AppLocalizations* l10n() const override { return english.get(); }
    void close(std::optional<NodeService::SelectedNode> result) override { closes.push_back(std::move(result)); }
};

} // namespace qn::test
