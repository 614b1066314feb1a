/*
 * Applies downloaded settings through applySyncSettings and checks which outcome comes back:
 * committed, deferred, blocked, failed, or committed with a failed settlement. A download brings
 * the save generation and session token it started with, and a materializer builds the merged
 * settings from the stored ones. The VPN side must admit it and then allow the commit through a
 * lease; an optional settlement runs after the commit. The tests compare stored bytes or load the
 * settings again to see whether anything was written. A last test covers the comparison of raw
 * preferences that names the changed keys.
 */
#include "app_state_env.h"

using namespace qn;
using namespace qn::test;

namespace {

// A download that sets the first DNS server.
AppStateService::SyncMaterializer setDns(QString dns) {
    return [dns](const SavedSettings& stored, const SyncMaterializerContext&) {
        SyncMaterialization m;
        // Starts from the stored settings, so dns1 is the only value that can differ after the
        // merge.
        m.merged = stored;
        m.merged.dns1 = dns;
        return m;
    };
}

struct Deferrals {
    std::vector<DownloadDeferralReason> reasons;
    // The returned function points to this object, which must outlive every call that was given
    // it.
    std::function<void(DownloadDeferralReason)> sink() {
        return [this](DownloadDeferralReason r) { reasons.push_back(r); };
    }
};

} // namespace

TEST_F(AppStateTest, DownloadLandsOnDiskAndReportsTheKeysItChanged) {
    const auto token = sync->currentSessionToken();
    const SyncApplyOutcome outcome = runTask(app->applySyncSettings(app->settingsSaveGeneration(), {}, "sync download apply",
                                                                    setDns("9.9.9.9"), {}, token));
    const auto* committed = std::get_if<SyncApplyCommitted>(&outcome);
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->settings.dns1, "9.9.9.9");
    EXPECT_EQ(app->savedSettingsNotifier.value()->dns1, "9.9.9.9");
    ASSERT_TRUE(committed->metadata.rawDiff.changedVpnKeys);
    // The key is reported from a comparison of the stored preferences before and after the write,
    // not from what the materializer says it changed.
    EXPECT_TRUE(committed->metadata.rawDiff.changedVpnKeys->contains("dns1"));
    EXPECT_EQ(committed->metadata.leaseRevisionAtAdmission, 7);
    EXPECT_TRUE(vpn.nextLease->committed);
    EXPECT_GE(vpn.nextLease->releases, 1);
    // What a restart reads.
    settings = std::make_unique<SettingsService>(&prefsBackend, remote.get(), &env.clock);
    // Loaded by a newly built service over the same backend, so the value cannot come from a copy
    // in memory.
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
}

TEST_F(AppStateTest, DownloadDefersWhileTheTunnelOrAFormIsBusy) {
    // The raw bytes are compared at the end, so even a write that left dns1 alone would be
    // noticed.
    const QByteArray before = prefsBytes();
    Deferrals deferrals;
    const auto token = sync->currentSessionToken();

    vpn.refuseAdmission = SettingsApplyRefusal{DownloadDeferralReason::vpnActive, "tunnel is connected"};
    auto a = runTask(app->applySyncSettings(0, {}, "sync download apply", setDns("9.9.9.9"), {}, token, deferrals.sink()));
    ASSERT_TRUE(std::holds_alternative<SyncApplyDeferred>(a));
    EXPECT_EQ(std::get<SyncApplyDeferred>(a).reason, DownloadDeferralReason::vpnActive);

    // Lifted so that the next refusal can only come from the form callback, which answers true for
    // unsaved edits.
    vpn.refuseAdmission.reset();
    auto b = runTask(app->applySyncSettings(0, [] { return true; }, "sync download apply", setDns("9.9.9.9"), {}, token, deferrals.sink()));
    EXPECT_EQ(std::get<SyncApplyDeferred>(b).reason, DownloadDeferralReason::settingsFormDirty);

    // A tunnel claim after admission: the lease refuses the commit and is still released.
    vpn.nextLease->commitRefusal = SettingsApplyRefusal{DownloadDeferralReason::operationInFlight, "claim arrived"};
    // Admission succeeds here and the refusal comes at the commit, after the settings were merged.
    // The lease must still be released exactly once, or it would stay held.
    auto c = runTask(app->applySyncSettings(0, {}, "sync download apply", setDns("9.9.9.9"), {}, token, deferrals.sink()));
    EXPECT_EQ(std::get<SyncApplyDeferred>(c).reason, DownloadDeferralReason::operationInFlight);
    EXPECT_EQ(vpn.nextLease->releases, 1);

    // The sink hears of each deferral once and in order, in addition to the returned outcome.
    EXPECT_EQ(deferrals.reasons, (std::vector<DownloadDeferralReason>{DownloadDeferralReason::vpnActive,
                                                                      DownloadDeferralReason::settingsFormDirty,
                                                                      DownloadDeferralReason::operationInFlight}));
    EXPECT_EQ(prefsBytes(), before);
}

TEST_F(AppStateTest, DownloadBegunBeforeAPersonsEditIsRefused) {
    // Read before the edit below, which raises the generation. A download that carries the older
    // number loses to the person's change.
    const quint64 generationAtStart = app->settingsSaveGeneration();
    const auto token = sync->currentSessionToken();
    SavedSettings edit = runTask(settings->loadSettings());
    edit.dns1 = "1.1.1.1";
    ASSERT_EQ(runTask(app->updateAndSaveSettings(edit)), SettingsWriteResult::applied);
    auto outcome = runTask(app->applySyncSettings(generationAtStart, {}, "sync download apply", setDns("9.9.9.9"), {}, token));
    ASSERT_TRUE(std::holds_alternative<SyncApplyFailed>(outcome));
    EXPECT_EQ(std::get<SyncApplyFailed>(outcome).result, SettingsWriteResult::supersededByNewerEdit);
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "1.1.1.1");

    // A blocked preflight and a throwing materializer change nothing either; the chain goes on.
    AppStateService::SyncPreflight block = [](const SavedSettings&) { return std::optional<SyncApplyBlocked>(SyncApplyBlocked{"modePair", "refused"}); };
    // Passes the current generation, so the refusal comes from the preflight and not from an
    // outdated download.
    auto blocked = runTask(app->applySyncSettings(app->settingsSaveGeneration(), {}, "sync conflict reconcile", setDns("9.9.9.9"), block, token));
    EXPECT_TRUE(std::holds_alternative<SyncApplyBlocked>(blocked));
    AppStateService::SyncMaterializer throwing = [](const SavedSettings&, const SyncMaterializerContext&) -> SyncMaterialization {
        throw std::runtime_error("bad payload");
    };
    EXPECT_THROW(runTask(app->applySyncSettings(app->settingsSaveGeneration(), {}, "sync download apply", throwing, {}, token)),
                 std::runtime_error);
    // A save right after the exception still applies, so the failed download did not block the
    // ones behind it.
    EXPECT_EQ(runTask(app->updateAndSaveSettings(edit)), SettingsWriteResult::applied);
}

TEST_F(AppStateTest, ThrowingSettlementLeavesTheDownloadCommitted) {
    std::function<Task<>(SyncApplyCommitted)> settle = [](SyncApplyCommitted) -> Task<> {
        throw std::runtime_error("metadata write failed");
        // Never reached, but it makes the lambda a coroutine: the error then surfaces when the
        // task is awaited and not when the function is called.
        co_return;
    };
    auto outcome = runTask(app->applySyncSettings(app->settingsSaveGeneration(), {}, "sync first-contact reconcile", setDns("9.9.9.9"), {},
                                                  sync->currentSessionToken(), {}, settle));
    // An outcome of its own, so the caller can tell that the settings are stored and only the
    // follow-up failed.
    ASSERT_TRUE(std::holds_alternative<SyncApplyCommittedSettlementFailed>(outcome));
    EXPECT_EQ(std::get<SyncApplyCommittedSettlementFailed>(outcome).error, "metadata write failed");
    EXPECT_EQ(app->savedSettingsNotifier.value()->dns1, "9.9.9.9");
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
}

TEST(SyncApplyDiff, UnreadableSidesAreNamed) {
    const auto both = AppStateService::_diffRawPreferences(std::nullopt, std::nullopt);
    // No value here means unknown, which differs from an empty list, where nothing changed.
    EXPECT_FALSE(both.changedVpnKeys);
    EXPECT_EQ(both.unobservedReason, "the preference store was unreadable on both sides of the write");
    QMap<QString, QString> a{{"b", "1"}, {"a", "2"}}, b{{"b", "1"}, {"c", "3"}};
    // Key b has the value 1 on both sides and is left out. Key a was removed and c was added, and
    // both count as changed.
    EXPECT_EQ(*AppStateService::_diffRawPreferences(a, b).changedVpnKeys, (QStringList{"a", "c"}));
}
