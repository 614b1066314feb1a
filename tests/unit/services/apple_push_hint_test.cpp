// The push-bypass hint's dismissal in the preferences file on disk: hidden until read, and still
// dismissed after a restart.
#include "account/app_state_env.h"
#include "services/vpn/apple_push_bypass_hint_store.h"

using namespace qn;
using namespace qn::test;

namespace {

class ApplePushHintTest : public AppStateTest {
protected:
    // A new preferences store over the same file, as after a restart.
    void restartPreferences() {
        drainEvents();
        prefsStore = std::make_unique<PreferencesStore>([f = prefsFile()] { return f; });
    }
    static void load(ApplePushBypassHintStore& store) {
        store.ensureLoaded();
        for (int i = 0; i < 50 && !store.state().loaded; ++i) drainEvents();
    }
};

} // namespace

TEST_F(ApplePushHintTest, ADismissalSurvivesARestart) {
    {
        ApplePushBypassHintStore store(prefsBackend);
        EXPECT_FALSE(store.state().loaded);  // hidden until the stored answer is read
        load(store);
        ASSERT_TRUE(store.state().loaded);
        EXPECT_FALSE(store.state().dismissed);
        runTask(store.dismiss());
        EXPECT_TRUE(store.state().dismissed);
    }
    EXPECT_TRUE(prefsBytes().contains("\"applePushBypassHintDismissed\": true") ||
                prefsBytes().contains("\"applePushBypassHintDismissed\":true"))
        << prefsBytes().toStdString();

    restartPreferences();
    ApplePushBypassHintStore again(prefsBackend);
    load(again);
    ASSERT_TRUE(again.state().loaded);
    EXPECT_TRUE(again.state().dismissed);
}
