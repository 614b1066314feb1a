// A package's node outbounds built in chunks on helper threads: the same outbounds, tags, keys and
// texts as one node after another on the caller's thread, and the error of the first failing node.
#include "config_fixture.h"
#include "core/json/json_text.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/node_outbounds.h"
#include "services/vpn/config/outbound_identity.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

// Every protocol over and over, each node at its own address.
QList<ProductNode> package(int count) {
    const QList<ProductNode> kinds = everyProtocol();
    QList<ProductNode> nodes;
    for (int i = 0; i < count; ++i) {
        ProductNode n = kinds[i % kinds.size()];
        const QString address = QStringLiteral("198.18.%1.%2").arg(i / 200).arg(i % 200 + 1);
        std::visit([&](auto& node) { node.address = address; }, n);
        nodes.push_back(n);
    }
    return nodes;
}

// A Shadowsocks node without a method yields no outbound.
ProductNode withoutMethod() {
    NewSystemProduct n = shadowsocksNode();
    n.method = std::nullopt;
    return n;
}

std::string joined(const QList<Json>& outbounds, bool sorted) {
    std::string out;
    for (const Json& o : outbounds) {
        if (!out.empty()) out += ',';
        out += sorted ? sortedCompactJson(o) : dumpJson(o);
    }
    return out;
}

std::string text(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto piece : listPieces(pieces)) out += piece;
    return out;
}

void expectConsistent(const NodeOutbounds& built, const QList<int>& expectedIndices) {
    ASSERT_EQ(built.outbounds.size(), expectedIndices.size());
    EXPECT_EQ(built.indices, expectedIndices);
    for (qsizetype k = 0; k < built.outbounds.size(); ++k) {
        const QString tag = QStringLiteral("node_%1").arg(k);
        EXPECT_EQ(built.tags[k], tag);
        EXPECT_EQ(toQString(built.outbounds[k]["tag"].get<std::string>()), tag);
        EXPECT_EQ(built.canonicalKeys[k], canonicalOutboundKey(built.outbounds[k])) << k;
        EXPECT_EQ(QLatin1String(built.keyDigits.data() + 64 * k, 64), built.canonicalKeys[k]) << k;
    }
    EXPECT_EQ(text(built.compactPieces), joined(built.outbounds, false));
    EXPECT_EQ(text(built.sortedPieces), joined(built.outbounds, true));
}

TEST(NodeOutbounds, HelperThreadsBuildWhatTheCallerAloneBuilds) {
    struct Case {
        const char* name;
        QList<int> skipped;  // places whose node yields no outbound
    };
    const Case cases[] = {
        {"every node yields one", {}},
        {"nodes without an outbound early, mid-chunk and last: later tags move down", {0, 5, 100, 299}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ProductNode> nodes = package(300);
        for (const int place : c.skipped) nodes[place] = withoutMethod();
        QList<int> expected;
        for (int i = 0; i < nodes.size(); ++i)
            if (!c.skipped.contains(i)) expected << i;

        const NodeOutbounds alone = buildNodeOutbounds(nodes, baseSettings(), kUserUuid, 0);
        const NodeOutbounds helped = buildNodeOutbounds(nodes, baseSettings(), kUserUuid, 7);
        expectConsistent(alone, expected);
        expectConsistent(helped, expected);
        EXPECT_EQ(helped.outbounds, alone.outbounds);
        EXPECT_EQ(helped.canonicalKeys, alone.canonicalKeys);
        EXPECT_EQ(text(helped.compactPieces), text(alone.compactPieces));
        EXPECT_EQ(text(helped.sortedPieces), text(alone.sortedPieces));
    }
}

TEST(NodeOutbounds, TheFirstFailingNodesErrorEndsTheBuild) {
    QList<ProductNode> nodes = package(300);
    auto badMethod = [](const char* method) {
        NewSystemProduct n = shadowsocksNode();
        n.method = QString::fromLatin1(method);
        return ProductNode(n);
    };
    nodes[250] = badMethod("2022-blake3-later");
    nodes[40] = badMethod("2022-blake3-first");
    for (const int workers : {0, 7}) {
        try {
            buildNodeOutbounds(nodes, baseSettings(), kUserUuid, workers);
            ADD_FAILURE() << "no error with " << workers << " helpers";
        } catch (const PlainException& e) {
            EXPECT_EQ(e.message(), "Unsupported encryption type: 2022-blake3-first") << workers;
        }
    }
}

} // namespace
} // namespace qn::test
