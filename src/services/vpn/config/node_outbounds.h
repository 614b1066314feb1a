#pragma once
// The node outbounds of a package with what the document needs of each: its canonical key, its
// compact text and its sorted compact text. Large packages are built on the thread pool in chunks
// (the work is pure, per node); the caller waits, taking part in the work itself.
#include "core/json/json.h"
#include "models/products/product_models.h"
#include "models/saved_settings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

struct NodeOutbounds {
    // One entry per node that yields an outbound, tagged "node_<k>" in that order.
    QList<Json> outbounds;
    QList<int> indices;            // the node's place in the package
    QStringList tags;
    QStringList canonicalKeys;
    std::string keyDigits;         // the keys' 64 digits each, in order
    // The outbounds' texts, each led by a comma, in pieces one after another (they are not copied
    // into one): as the document writes them, and with sorted maps. See listPieces.
    std::vector<std::string> compactPieces;
    std::vector<std::string> sortedPieces;
};

// The pieces as views that together read the outbounds' texts joined with commas.
std::vector<std::string_view> listPieces(const std::vector<std::string>& pieces);

// Builds as buildNodeOutbound does, node by node; an error of a node ends the whole and is the one
// of the first failing node. `workers` caps the helper threads (0: the caller's thread only).
NodeOutbounds buildNodeOutbounds(const QList<ProductNode>& nodes, const SavedSettings& settings, const QString& userUuid,
                                 int workers = -1);

} // namespace qn
