/*
 * Checks how start-up and settings turn into what the root view shows: a language choice into a
 * locale and a portal language, a user state into a first page, and a theme mode into colours. The
 * language tests call getLocal and then read QuorbixVPNConsts::lang(), which that call sets, so
 * the two must stay in this order. The start-up test follows a held and an unheld start to the
 * same sign-in page. Time-dependent steps run on a fake clock.
 */
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "services/account/app_state_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "theme/app_theme.h"
#include "services/ui/quorbix_vpn_consts.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qn;

TEST(RootView, LanguageSelectionResolvesToLocaleAndPortalLanguage) {
    struct Case {
        std::optional<QString> selection;
        std::optional<QString> device;
        QString locale;
        QString lang;
    };
    // An explicit choice gives both a locale and a portal language. Following the system, or
    // having no choice, leaves the locale empty and takes the portal language from the device. A
    // language that is not supported, such as "de", ends at an empty locale and "en".
    const Case cases[] = {
        {QString("zh_TW"), std::nullopt, "zh_TW", "zh_TW"},
        {QString("cn"), std::nullopt, "zh", "cn"},
        {QString("zh_CN"), std::nullopt, "zh", "cn"},
        {QString("ko"), std::nullopt, "ko", "ko"},
        {QString("follow_the_system"), QString("zh_TW"), "", "cn"},
        {std::nullopt, QString("ja_JP"), "", "ja"},
        {std::nullopt, QString("de_DE"), "", "en"},
        {std::nullopt, std::nullopt, "", "en"},
        {QString("Follow the system"), std::nullopt, "", "en"},
        {QString("de"), std::nullopt, "", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getLocal(c.selection, c.device), c.locale) << c.selection.value_or("none").toStdString();
        // Read right after getLocal for the same row; the value left by an earlier row would
        // otherwise be compared.
        EXPECT_EQ(QuorbixVPNConsts::lang(), c.lang) << c.selection.value_or("none").toStdString();
    }
}

// Following the system, the portal language comes from what precedes the device locale's first
// '-' or '_'; `part` is checked against the pattern that cut it before.
TEST(RootView, DeviceLocaleIsCutAtTheFirstDashOrUnderscore) {
    const QRegularExpression before(QStringLiteral("[-_]"));
    // Only '-' and '_' cut: "zh-Hant_TW" stops at the dash and gives "zh", while "ja.JP" stays
    // whole and is unknown, so it falls back to "en". Letter case is ignored ("KO" gives "ko"),
    // but a leading space is not removed, and look-alike Unicode characters do not count as
    // separators.
    const struct {
        QString device;
        QString part;
        QString lang;
    } cases[] = {
        {"ja", "ja", "ja"},
        {"ja-JP", "ja", "ja"},
        {"ja_JP", "ja", "ja"},
        {"KO_kr", "KO", "ko"},
        {"ru_RU.UTF-8", "ru", "ru"},
        {"zh-Hant_TW", "zh", "cn"},
        {"fa--IR", "fa", "fa"},
        {"ar_", "ar", "ar"},
        {"vi-", "vi", "vi"},
        {"-ja", "", "en"},
        {"_ja", "", "en"},
        {"-", "", "en"},
        {"ja.JP", "ja.JP", "en"},
        {"ja JP", "ja JP", "en"},
        {" ja-JP", " ja", "en"},
        {"ja@JP", "ja@JP", "en"},
        {QString::fromUtf8("ja\u2010JP"), QString::fromUtf8("ja\u2010JP"), "en"},  // Unicode hyphen
        {QString::fromUtf8("ja\uFF3FJP"), QString::fromUtf8("ja\uFF3FJP"), "en"},  // fullwidth low line
        {QString::fromUtf8("\u65E5-JP"), QString::fromUtf8("\u65E5"), "en"},
        {"iw_IL", "iw", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.device.section(before, 0, 0).toStdString(), c.part.toStdString()) << c.device.toStdString();
        // With no selection the locale is empty whatever the device says; only the portal language
        // follows the device.
        EXPECT_EQ(getLocal(std::nullopt, c.device).toStdString(), "") << c.device.toStdString();
        EXPECT_EQ(QuorbixVPNConsts::lang().toStdString(), c.lang.toStdString()) << c.device.toStdString();
    }
}

// An expired sign-in still opens the home page; only an absent state or notLogin leads to the
// sign-in page.
TEST(RootView, OnlyNoneAndNotLoginLeadToSignIn) {
    EXPECT_EQ(RootView::routeFor(std::nullopt), Navigator::Route::Login);
    EXPECT_EQ(RootView::routeFor(UserState::notLogin), Navigator::Route::Login);
    EXPECT_EQ(RootView::routeFor(UserState::loginExpired), Navigator::Route::Home);
    EXPECT_EQ(RootView::routeFor(UserState::loginNormal), Navigator::Route::Home);
}

// Start-up holds the initial user state back until its first frame is out: nothing of it starts
// and the start screen stays until it is released; then it is worked out as an unheld start does
// at once.
TEST(RootView, AHeldInitialStateIsWorkedOutOnceReleased) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        test::TestServices root;
        RootView* view = RootView::instance();
        Navigator& navigator = view->navigator();
        ASSERT_EQ(navigator.current(), Navigator::Route::Bootstrap);
        // The account state stops loading once it is known.
        auto& loading = AppStateService::instance().isLoadingNotifier;
        int loadingChanges = 0;
        // Counts changes of the loading flag, the visible sign that work on the account state has
        // begun.
        const int listener = loading.addListener([&] { ++loadingChanges; });
        // Must come before start, which would otherwise begin that work itself.
        if (held) view->holdInitialState();
        view->start(QStringLiteral("en"), 2, std::nullopt);
        test::drainEvents();
        if (held) {
            // Events have been drained by now, so a zero here means the work is really held back
            // and not merely queued.
            EXPECT_EQ(loadingChanges, 0);
            EXPECT_EQ(navigator.current(), Navigator::Route::Bootstrap);
            view->releaseInitialState();
        }
        // No stored sign-in: the sign-in screen.
        EXPECT_TRUE(test::pumpUntil([&] { return navigator.current() == Navigator::Route::Login; }));
        EXPECT_GT(loadingChanges, 0);
        // The listener refers to a local counter of this round, so it is removed before the
        // counter goes out of scope.
        loading.removeListener(listener);
    }
}

namespace {
// The string is taken by value so that it lives in the coroutine while it is suspended; the clock
// is passed by pointer and must outlive the delay.
Task<> slowNavigation(FakeClock* clock, QString) { co_await clock->delay(100); }
} // namespace

TEST(LocaleController, ConcurrentUpdatesAreIgnoredAndSameLocaleChangesNothing) {
    FakeClock clock;
    LocaleController c;
    c.setNavigationUpdate([&clock](QString l) { return slowNavigation(&clock, l); });
    int changes = 0;
    QObject::connect(&c, &LocaleController::currentLocaleChanged, [&] { ++changes; });
    // Runs at once up to the delay inside the navigation step, so the update is already marked as
    // in progress on the next line.
    auto first = share(c.updateLocale("ja"));
    EXPECT_TRUE(c.updateInProgress());
    auto second = share(c.updateLocale("ko"));  // dropped
    // The second update finishes immediately without waiting its turn, and "ko" is not applied
    // later either: the locale after the delay is "ja".
    EXPECT_TRUE(second.isDone());
    clock.advance(100);
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(c.updateInProgress());
    EXPECT_EQ(c.currentLocale(), "ja");
    EXPECT_EQ(LocaleController::defaultFormattingLocale(), "ja");
    test::runTask(c.updateLocale("ja"));
    // One change in total: neither the dropped update nor setting "ja" again emits the signal.
    EXPECT_EQ(changes, 1);
}

TEST(Theme, BadgeColorsFollowTheSurfaceBrightness) {
    const QColor orange = QColor::fromRgba(0xFFF57C00u);
    auto dark = computeBadgeColors(true, QColor::fromRgba(0xFF1E2740u), Qt::white, orange);
    // The expected values match the orange laid over the surface at about 24%: red goes from 30
    // towards 245, and 30 + 0.24 * 215 is about 82, or 0x52. The tolerance of 1 absorbs rounding.
    EXPECT_NEAR(dark.background.red(), 0x52, 1);
    EXPECT_NEAR(dark.background.green(), 0x3B, 1);
    EXPECT_NEAR(dark.background.blue(), 0x31, 1);
    EXPECT_EQ(dark.background.alpha(), 255);
    EXPECT_EQ(dark.foreground, QColor(Qt::white));
    auto light = computeBadgeColors(false, Qt::white, QColor(Qt::black), orange);
    // On the light surface the share is about 12%: blue falls from 255 to about 224, or 0xE0. The
    // result is opaque in both cases.
    EXPECT_NEAR(light.background.red(), 0xFE, 1);
    EXPECT_NEAR(light.background.green(), 0xEF, 1);
    EXPECT_NEAR(light.background.blue(), 0xE0, 1);
    EXPECT_EQ(light.foreground, QColor(Qt::black));
    EXPECT_EQ(light.border.alpha(), 255);
}

TEST(Theme, SameOperationAnswersByTheCurrentMode) {
    auto* theme = AppTheme::instance();
    // The theme is one shared object, so each mode set here replaces the last, and the same
    // getters must answer differently straight away. The divider keeps its alpha of 0x1F in both
    // modes.
    theme->setThemeMode(1);
    EXPECT_EQ(theme->cardColor(), QColor::fromRgba(0xFF1E2740u));
    EXPECT_EQ(theme->divider().alpha(), 0x1F);
    theme->setThemeMode(0);
    EXPECT_EQ(theme->cardColor(), QColor(Qt::white));
    EXPECT_EQ(theme->divider(), QColor::fromRgba(0x1F000000u));
    EXPECT_EQ(theme->shadowBlur(), 15);
    // Leaves the shared theme in mode 2 instead of the last one tested, since later tests in the
    // same process use the same object.
    theme->setThemeMode(2);
}
