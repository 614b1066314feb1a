/*
 * Checks the helpers that judge a package's expiry, activity and remaining traffic, and the two
 * that pick a product from a list. Inputs come from usageProduct(), which fills in just the fields
 * these helpers look at. The validateUuid test also captures log and telemetry output; fallback
 * reports are counted after drainEvents(), so that queued ones have arrived.
 */
#include "services/products/package_usage.h"
#include "support/log_capture.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// With no statuses, package stays unset rather than becoming an empty list. left goes into
// transferEnable, the total allowance, so it equals the remaining traffic only while u and d are
// zero.
UserProductsResponse usageProduct(std::optional<QString> uuid, qint64 left = 10, bool withNodes = false,
                             QStringList statuses = {}) {
    UserProductsResponse p;
    p.uuid = uuid;
    p.transferEnable = left;
    if (withNodes) p.newSystem = QList<NewSystemProduct>{NewSystemProduct{}};
    if (!statuses.isEmpty()) {
        p.package = QList<PackageInfo>{};
        for (const auto& s : statuses) {
            PackageInfo pi;
            pi.status = s;
            p.package->push_back(pi);
        }
    }
    return p;
}

} // namespace

TEST(PackageUsage, FormatBytes) {
    // Units step by 1024. 1073741823 is one byte short of a gigabyte, so it stays in MB and rounds
    // up to 1024MB; negative input gives 0MB.
    const std::pair<qint64, const char*> cases[] = {{0, "0MB"},
                                                    {1073741823, "1024MB"},
                                                    {1073741824, "1.00GB"},
                                                    {1610612736, "1.50GB"},
                                                    {1099511627776, "1.00TB"},
                                                    {-5, "0MB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(PackageUsage, ExpiryActivityAndTraffic) {
    // The product's own dueDate wins once trimmed. When it is blank, the packages are searched
    // past their blank entries, here to the second one's nextDueDate.
    auto p = usageProduct("a", 0, false, {"", " "});
    p.dueDate = "  2027-02-01 ";
    EXPECT_EQ(packageExpiry(p), "2027-02-01");
    p.dueDate = " ";
    EXPECT_FALSE(packageExpiry(p).has_value());
    (*p.package)[1].nextDueDate = " 2027-03-01";
    EXPECT_EQ(packageExpiry(p), "2027-03-01");

    // One active package is enough, in any letter case. Blank statuses don't make a product
    // inactive.
    EXPECT_TRUE(isPackageActive(usageProduct("a", 1, false, {"Suspended", "ACTIVE"})));
    EXPECT_FALSE(isPackageActive(usageProduct("a", 1, false, {"expired"})));
    EXPECT_TRUE(isPackageActive(usageProduct("a", 1, false, {" ", ""})));

    // 10 up plus 20 down uses exactly the 30 allowed: zero left counts as no traffic.
    auto used = usageProduct("a", 30);
    used.u = 10;
    used.d = 20;
    EXPECT_FALSE(hasRemainingTraffic(used));
}

TEST(PackageUsage, BestAlternative) {
    // Just one entry qualifies: the second shares the current uuid, the third has no uuid and
    // "plain" has no nodes.
    const QList<UserProductsResponse> list{usageProduct("cur"), usageProduct("cur", 10, true), usageProduct(std::nullopt, 10, true),
                                           usageProduct("plain"), usageProduct("nodes", 10, true)};
    auto best = findBestAlternativePackage(list, &list[0]);
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->uuid, "nodes");

    // Nodes alone don't qualify a product: x has no traffic and y has expired.
    const QList<UserProductsResponse> usedUp{usageProduct("cur"), usageProduct("x", 0, true),
                                             usageProduct("y", 10, true, {"expired"})};
    EXPECT_FALSE(findBestAlternativePackage(usedUp, &usedUp[0]).has_value());
}

TEST(PackageUsage, ValidateUuidReportsEachNewFallbackOnce) {
    RecordingTelemetry telemetry;
    LogCapture log;
    const QList<UserProductsResponse> list{usageProduct(std::nullopt), usageProduct("secret-first"), usageProduct("secret-second")};

    auto found = ProductDropdownUtils::validateUuid(std::nullopt, list, "secret-second", &telemetry);
    EXPECT_EQ(found.uuid, "secret-second");
    EXPECT_FALSE(found.fallbackProduct.has_value());

    auto fell = ProductDropdownUtils::validateUuid(std::nullopt, list, "secret-gone", &telemetry);
    EXPECT_EQ(fell.uuid, "secret-first");
    ASSERT_TRUE(fell.fallbackProduct.has_value());
    drainEvents();
    EXPECT_EQ(log.count("⚠️ Product UUID mismatch (QUORBIXNET-1W): current="), 1);
    ASSERT_EQ(telemetry.logs.size(), 1u);
    EXPECT_EQ(telemetry.logs[0].message, "Product UUID fallback applied");
    // The count covers the whole list, including the product without a uuid.
    EXPECT_EQ(telemetry.logs[0].attributes["available_count"], 3);
    // Package uuids are credentials: never in full in a log or report.
    EXPECT_EQ(log.count("secret"), 0);
    EXPECT_EQ(QString::fromStdString(telemetry.logs[0].attributes.dump()).contains("secret"), false);

    // The current uuid already is the fallback, so the same mismatch yields the same answer
    // without a second report.
    auto again = ProductDropdownUtils::validateUuid(QString("secret-first"), list, "secret-gone", &telemetry);
    EXPECT_EQ(again.uuid, "secret-first");
    drainEvents();
    EXPECT_EQ(telemetry.logs.size(), 1u);
    EXPECT_EQ(log.count("Product UUID mismatch"), 1);

    // An empty list offers no fallback, and the telemetry pointer may be null.
    const auto empty = ProductDropdownUtils::validateUuid(std::nullopt, {}, "x", nullptr);
    EXPECT_FALSE(empty.uuid.has_value());
}
