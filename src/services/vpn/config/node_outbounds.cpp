#include "services/vpn/config/node_outbounds.h"

#include "core/json/json_text.h"
#include "services/vpn/config/outbound_builder.h"
#include "services/vpn/config/outbound_identity.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

namespace {

// Nodes per unit of work: enough to outweigh handing a unit to a thread.
constexpr qsizetype kChunkNodes = 32;

// What one unit yields; each node's texts are led by a comma.
struct Chunk {
    qsizetype from = 0, to = 0;
    std::vector<std::optional<Json>> outbounds;
    std::string compact, sorted, digits;
    QStringList keys, tags;  // of each node that yields an outbound; tags as first written
    std::exception_ptr error;
};

struct Inputs {
    const QList<ProductNode>* nodes;
    const SavedSettings* settings;
    const QString* userUuid;
};

// Tags are first written as "node_<place in the package>", which is the final tag unless a node
// before yields no outbound; the caller then retags.
void build(Chunk& chunk, const Inputs& in) {
    const qsizetype count = chunk.to - chunk.from;
    chunk.outbounds.resize(size_t(count));
    chunk.compact.reserve(size_t(count) * 320);
    chunk.sorted.reserve(size_t(count) * 320);
    chunk.digits.resize(size_t(count) * 64);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype place = chunk.from + i;
        const QString tag = QStringLiteral("node_") + QString::number(place);
        try {
            chunk.outbounds[size_t(i)] = buildNodeOutbound((*in.nodes)[place], tag, *in.settings, *in.userUuid);
        } catch (...) {
            chunk.error = std::current_exception();
            return;
        }
        if (const auto& o = chunk.outbounds[size_t(i)]) {
            chunk.compact += ',';
            appendJsonText(chunk.compact, *o);
            chunk.sorted += ',';
            const size_t sortedFrom = chunk.sorted.size();
            auto tagSpan = appendSortedJsonTextMarking(chunk.sorted, *o, "tag");
            if (tagSpan) {
                tagSpan->first -= sortedFrom;
                tagSpan->second -= sortedFrom;
            }
            chunk.keys << canonicalOutboundKeyOfSortedText(std::string_view(chunk.sorted).substr(sortedFrom), tagSpan,
                                                           chunk.digits.data() + 64 * i);
            chunk.tags << tag;
        }
    }
}

struct Shared {
    Inputs in;
    std::vector<Chunk> chunks;
    std::atomic<size_t> next{0};
    std::atomic<size_t> remaining{0};

    // Takes units until none is left; the last one done wakes the waiting caller.
    void work() {
        for (size_t c; (c = next.fetch_add(1)) < chunks.size();) {
            build(chunks[c], in);
            if (remaining.fetch_sub(1) == 1) remaining.notify_all();
        }
    }
};

} // namespace

NodeOutbounds buildNodeOutbounds(const QList<ProductNode>& nodes, const SavedSettings& settings, const QString& userUuid,
                                 int workers) {
    auto shared = std::make_shared<Shared>();
    shared->in = Inputs{&nodes, &settings, &userUuid};
    for (qsizetype from = 0; from < nodes.size(); from += kChunkNodes) {
        Chunk chunk;
        chunk.from = from;
        chunk.to = std::min(nodes.size(), from + kChunkNodes);
        shared->chunks.push_back(std::move(chunk));
    }
    shared->remaining = shared->chunks.size();
    if (workers < 0) workers = std::max(0, QThread::idealThreadCount() - 1);
    workers = std::min<int>(workers, int(shared->chunks.size()) - 1);
    // A helper that starts late finds nothing left and touches only the shared counters it keeps alive.
    for (int w = 0; w < workers; ++w) QThreadPool::globalInstance()->start([shared] { shared->work(); });
    shared->work();
    for (size_t left; (left = shared->remaining.load()) != 0;) shared->remaining.wait(left);

    // The first failing node's error is the one a node-by-node build meets.
    for (Chunk& chunk : shared->chunks)
        if (chunk.error) std::rethrow_exception(chunk.error);

    NodeOutbounds out;
    out.outbounds.reserve(nodes.size());
    out.indices.reserve(nodes.size());
    out.tags.reserve(nodes.size());
    out.canonicalKeys.reserve(nodes.size());
    out.keyDigits.reserve(size_t(nodes.size()) * 64);
    bool retag = false;
    for (Chunk& chunk : shared->chunks) {
        out.canonicalKeys << chunk.keys;
        qsizetype produced = 0;
        for (qsizetype i = 0; i < chunk.to - chunk.from; ++i) {
            auto& o = chunk.outbounds[size_t(i)];
            if (!o) continue;
            const qsizetype k = out.outbounds.size(), place = chunk.from + i;
            if (k == place) {
                out.tags << chunk.tags[produced];
            } else {
                // The key leaves the tag out, so only the tag and the texts change.
                retag = true;
                out.tags << QStringLiteral("node_") + QString::number(k);
                (*o)["tag"] = toStd(out.tags.back());
            }
            out.keyDigits.append(chunk.digits, size_t(64 * i), 64);
            out.outbounds.push_back(std::move(*o));
            out.indices.push_back(int(place));
            ++produced;
        }
        if (!retag) {
            out.compactPieces.push_back(std::move(chunk.compact));
            out.sortedPieces.push_back(std::move(chunk.sorted));
        }
    }
    if (retag) {
        std::string compact, sorted;
        for (const Json& o : out.outbounds) {
            compact += ',';
            appendJsonText(compact, o);
            sorted += ',';
            appendSortedCompactJson(sorted, o);
        }
        out.compactPieces = {std::move(compact)};
        out.sortedPieces = {std::move(sorted)};
    }
    return out;
}

std::vector<std::string_view> listPieces(const std::vector<std::string>& pieces) {
    std::vector<std::string_view> views;
    views.reserve(pieces.size());
    bool first = true;
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        views.push_back(first ? std::string_view(piece).substr(1) : std::string_view(piece));
        first = false;
    }
    return views;
}

} // namespace qn
