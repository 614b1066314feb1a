// The diagnostics document as the running application composes it from its own services.
#include "app/diagnostics_sources.h"
#include "models/products/product_models.h"
#include "services/account/app_state_service.h"
#include "support/run_task.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

using namespace qn;

TEST(DiagnosticsSources, ComposeFromTheLiveServicesWithoutAnAccount) {
    test::TestServices root;
    ScopedClock scoped(root.clock);
    const Json document = test::runTask(DiagnosticsService::compose(diagnosticsSources(root.services)));
    EXPECT_EQ(document["account"], (Json{{"userState", "notLogin"}}));
    EXPECT_EQ(document["vpn"]["state"], "disconnected");
    EXPECT_EQ(document["network"]["currentIp"], "--");
    // No native side answers here: the capability reads as unavailable rather than failing the document.
    EXPECT_EQ(document["platform"]["hasCapNetAdmin"], "unavailable");
    EXPECT_TRUE(document["settings"].is_object());
}

TEST(DiagnosticsSources, TheSelectedPackagesUsageWithoutItsAddresses) {
    test::TestServices root;
    ScopedClock scoped(root.clock);
    UserProductsResponse product;
    product.name = QStringLiteral("Premium");
    product.u = 100;
    product.d = 300;
    product.transferEnable = 1000;
    product.uuid = QStringLiteral("0b7a6c1e-1111-4222-8333-944455556666");
    PackageInfo package;
    package.status = QStringLiteral("Active");
    package.nextDueDate = QStringLiteral("2027-01-01");
    package.percentage = 40;
    product.package = QList<PackageInfo>{package};
    root.services.appState().selectedProductNotifier.setValue(product);

    const Json account = test::runTask(DiagnosticsService::compose(diagnosticsSources(root.services)))["account"];
    EXPECT_EQ(account["selectedProduct"], "Premium");
    EXPECT_EQ(account["packageStatus"], "Active");
    EXPECT_EQ(account["nextDueDate"], "2027-01-01");
    EXPECT_EQ(account["trafficUsedPercent"], 40.0);
    EXPECT_EQ(account["trafficUsedBytes"], 400);
    EXPECT_EQ(account["trafficTotalBytes"], 1000);
    EXPECT_FALSE(account.dump().find("0b7a6c1e") != std::string::npos);
}
