// The shared models views bind: they follow the services' notifiers once for every screen, and a
// settings field is bound by key with its default and its lock.
#include "app/view_context.h"
#include "app/l10n_qml.h"
#include "models/saved_settings.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "support/test_services.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Checks that the view models mirror the application state: each test builds its own TestServices,
// writes to the state's notifiers and reads the models straight afterwards. No events are pumped
// in between, so the models have to update within setValue itself. Locks are the exception, being
// set on the settings model directly.
TEST(SharedModels, TheSettingsModelFollowsTheSavedSettingsAndSaysWhyAFieldIsLocked) {
    test::TestServices root;
    SettingsModel& model = *root.views.settings();
    // One row per field of the table that is a member of the record.
    int members = 0;
    // A field whose member is std::monostate has no place in the record and gets no row: a table
    // of five fields with two such entries would give three rows.
    for (const SettingsField& f : settingsFields()) members += std::holds_alternative<std::monostate>(f.member) ? 0 : 1;
    EXPECT_EQ(model.rowCount(), members);

    const SavedSettings defaults = SavedSettings::defaults();
    EXPECT_EQ(model.value("blockAds"), QVariant(defaults.blockAds));
    EXPECT_EQ(model.defaultValue("blockAds"), QVariant(defaults.blockAds));
    // An unknown key gives an invalid QVariant, which a caller can tell from a setting that is
    // false or empty.
    EXPECT_FALSE(model.value("noSuchSetting").isValid());

    QSignalSpy changes(&model, &SettingsModel::changed);
    SavedSettings changed = defaults;
    // Negating the default guarantees a real change whatever that default is.
    changed.blockAds = !defaults.blockAds;
    changed.hy2SpeedMode = QStringLiteral("fast");
    root.services.appState().savedSettingsNotifier.setValue(changed);
    EXPECT_EQ(model.value("blockAds"), QVariant(changed.blockAds));
    EXPECT_EQ(model.value("hy2SpeedMode"), QVariant(QStringLiteral("fast")));
    EXPECT_EQ(model.defaultValue("blockAds"), QVariant(defaults.blockAds));  // the default stays
    // Two fields changed in one setValue, yet the model signals once for the whole record.
    EXPECT_EQ(changes.count(), 1);
    const QModelIndex row = model.index(0);
    // Row 0 matches the table's front entry only while that entry has a member, since fields
    // without one are skipped.
    EXPECT_EQ(model.data(row, SettingsModel::KeyRole).toString(), QString::fromLatin1(settingsFields().front().key));

    // The lock reasons below are compared as English text, so the locale is fixed first.
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    EXPECT_FALSE(model.locked("blockAds"));
    EXPECT_TRUE(model.lockReason("blockAds").isEmpty());
    model.setLock("blockAds", {true, QStringLiteral("school network")});
    EXPECT_TRUE(model.locked("blockAds"));
    EXPECT_EQ(model.lockReason("blockAds"), "Managed by administrator: school network");
    // Without a policy name the reason drops the colon too.
    model.setLock("blockAds", {true, QString()});
    EXPECT_EQ(model.lockReason("blockAds"), "Managed by administrator");
}

TEST(SharedModels, TheAccountAndConnectionModelsFollowTheAccountState) {
    test::TestServices root;
    AccountModel& account = *root.views.account();
    ConnectionModel& connection = *root.views.connection();
    EXPECT_EQ(account.status(), AccountModel::Status::SignedOut);
    EXPECT_FALSE(connection.hasNode());
    EXPECT_EQ(connection.state(), ConnectionModel::State::Disconnected);

    AppStateService& state = root.services.appState();
    UserProductsResponse gold;
    gold.uuid = "pkg-1";
    gold.name = "Gold";
    gold.email = "user@example.test";
    UserProductsResponse silver;
    silver.uuid = "pkg-2";
    silver.name = "Silver";
    // The list goes in before the selection, which the model reports as a position in it: silver
    // is second, hence 1.
    state.productsNotifier().setValue({gold, silver});
    state.selectedProductNotifier.setValue(silver);
    state.userStateNotifier.setValue(UserState::loginExpired);
    EXPECT_EQ(account.status(), AccountModel::Status::Expired);
    // An expired login still counts as signed in; only the status tells them apart.
    EXPECT_TRUE(account.signedIn());
    ASSERT_EQ(account.packages()->rowCount(), 2);
    EXPECT_EQ(account.packages()->data(account.packages()->index(1), PackageListModel::NameRole), "Silver");
    EXPECT_EQ(account.selectedPackage(), 1);
    // Gold has an address, so an empty result shows the model does not fall back to another
    // package.
    EXPECT_EQ(account.email(), QString());  // the chosen package carries none

    NewSystemProduct node;
    node.name = "Tokyo 1";
    state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(node)));
    EXPECT_TRUE(connection.hasNode());
    EXPECT_EQ(connection.nodeName(), "Tokyo 1");
}

} // namespace
