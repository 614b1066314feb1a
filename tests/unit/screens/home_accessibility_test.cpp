// What assistive technology reads of the home screen's controls, in English and Arabic: the mode
// segments and Direct Priority variants as buttons with their selected state, the connect button
// as "label, state word", the logo as the connect control, the status line, the mode chip and the
// copyable IP; and the styled dialog's buttons and its barrier, "Dismiss".
#include "app/account_model.h"
#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "app/view_dialogs.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "screens/home/home_controller.h"
#include "support/signed_in_root_view_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QMap>

using namespace qn;
using namespace qn::test;

namespace {

// One control's accessible data, copied out by spoken(). The defaults are what a failed lookup
// leaves: NoRole and an empty name, so a test expecting a Button fails on it instead of
// dereferencing null.
struct Spoken {
    QAccessible::Role role = QAccessible::NoRole;
    QString name, description;
    bool selected = false, disabled = false;
};

// Each test walks English, then Arabic, in a single window: showHome() puts the screen into a
// known state, spoken() reads a control as assistive technology would, and t() supplies the
// expected wording.
class HomeAccessibilityTest : public SignedInRootViewFixture {
protected:
    void SetUp() override {
        SignedInRootViewFixture::SetUp();
        // No assistive client is attached in a test, so accessibility is switched on by hand;
        // TearDown switches it off again.
        QAccessible::setActive(true);
    }
    void TearDown() override {
        // The dialog services outlive a test, so they are detached here, and a dialog left open by
        // an early ASSERT return is dismissed, before the base fixture tears down.
        DialogService::setCurrent(nullptr);
        ViewDialogService::instance()->setHostWindow(nullptr);
        while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
        QAccessible::setActive(false);
        // The language loops end in Arabic; without this reset the next test in the process would
        // inherit it.
        RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
        SignedInRootViewFixture::TearDown();
    }
    // Brings the home screen up in the given language with fixed readings. The first call creates
    // the window and installs the view services; a later call in the same test reuses both and
    // only resets language, route and readings. Returns null when the window or the controller is
    // missing, so callers assert on it first.
    HomeController* showHome(const char* language) {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!window) {
            if (!showRootView({1024, 768}, Navigator::Route::Home)) return nullptr;
            installViewServices(window);
        }
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(language));
        root.views.navigator()->resetTo(Navigator::Route::Home);
        drainEvents();
        auto* home = window->findChild<HomeController*>(QStringLiteral("homeController"));
        if (!home) return nullptr;
        // A copyable address, the TUN chip and the Direct Priority row under rule mode.
        HomeController::Readings r{QStringLiteral("203.0.113.42"), true, {}, std::nullopt, true, std::nullopt, std::nullopt};
        r.cooldown = 0;  // none (a cooldown shown before stays until told otherwise)
        home->showReadings(std::move(r));
        // Lets the queued updates run, so that the caller reads the new state and not the previous
        // one.
        drainEvents();
        return home;
    }
    // Finds the item by name and copies what its accessible interface reports. ADD_FAILURE is used
    // because a fatal ASSERT cannot stand in a function that returns a value; the test then goes
    // on to the remaining controls.
    Spoken spoken(const QString& name) {
        Spoken s;
        QQuickItem* target = item(name);
        if (!target) {
            ADD_FAILURE() << "no item " << name.toStdString();
            return s;
        }
        // Qt keeps ownership of the interface in its cache, so it is not deleted here.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(target);
        if (!a) {
            ADD_FAILURE() << "nothing accessible for " << name.toStdString();
            return s;
        }
        s.role = a->role();
        s.name = a->text(QAccessible::Name);
        s.description = a->text(QAccessible::Description);
        s.selected = a->state().selected;
        s.disabled = a->state().disabled;
        return s;
    }
    // Reads the catalogue of the language in force at the call, so expected texts must be fetched
    // after showHome() has switched it.
    static QString t(const char* key) { return appLocalizationsQml()->catalogue().text(QString::fromLatin1(key)); }
};

TEST_F(HomeAccessibilityTest, HomesControlsAreAnnouncedByRoleNameAndStateInEnglishAndArabic) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        HomeController* home = showHome(language);
        ASSERT_NE(home, nullptr);
        // The expected selection is taken from the controller instead of being assumed. With
        // global false, the rule segment must report selected and the global one must not.
        const bool global = home->highlightMode() == HomeController::RoutingChoice::Global;

        for (const auto& [name, key, chosen] : {std::tuple{"mode:rule", "proxyPacMode", !global},
                                                std::tuple{"mode:global", "proxyGlobalMode", global}}) {
            const Spoken s = spoken(QString::fromLatin1(name));
            EXPECT_EQ(s.role, QAccessible::Button) << name;
            EXPECT_EQ(s.name, t(key)) << name;
            EXPECT_EQ(s.selected, chosen) << name;
        }
        // The same pairing for the variants: exactly one of the two is expected to be selected.
        const bool direct = home->directPriorityOn();
        for (const auto& [name, key, chosen] : {std::tuple{"mode:standardRules", "directPrioritySubRuleLabel", !direct},
                                                std::tuple{"mode:directPriority", "directPriorityLabel", direct}}) {
            const Spoken s = spoken(QString::fromLatin1(name));
            EXPECT_EQ(s.role, QAccessible::Button) << name;
            EXPECT_EQ(s.name, t(key)) << name;
            EXPECT_EQ(s.selected, chosen) << name;
        }

        // "Connect, Disconnected": the label, then the state word.
        const Spoken button = spoken(QStringLiteral("connectButton"));
        EXPECT_EQ(button.role, QAccessible::Button);
        EXPECT_EQ(button.name, t("connect") + t("accessibleLabelSeparator") + t("disconnected"));
        // Arabic joins them with its own comma, not the Latin one.
        if (QString::fromLatin1(language) == "ar") EXPECT_TRUE(button.name.contains(QStringLiteral("\u060C "))) << button.name.toStdString();
        EXPECT_FALSE(button.disabled);
        // The item is found by its object name, connectButton; its key property is a separate
        // identifier with its own spelling.
        EXPECT_EQ(item(QStringLiteral("connectButton"))->property("key").toString(), "connect-button");

        const Spoken logo = spoken(QStringLiteral("statusLogo"));
        EXPECT_EQ(logo.role, QAccessible::Button);
        // The logo speaks the action alone; the state word belongs to the connect button and the
        // status line.
        EXPECT_EQ(logo.name, t("connect"));
        const Spoken status = spoken(QStringLiteral("homeStatus"));
        EXPECT_EQ(status.role, QAccessible::StaticText);
        EXPECT_EQ(status.name, t("disconnected"));

        const Spoken chip = spoken(QStringLiteral("modeChip"));
        EXPECT_EQ(chip.role, QAccessible::Button);
        EXPECT_EQ(chip.name, t("tunMode"));
        // The chip's name tells the mode, and the settings text goes into its description.
        EXPECT_EQ(chip.description, t("settings"));
    }
}

// A control that cannot be used reports the disabled state and says so in its description, and
// only then; its name stays the one it has when it can be used.
TEST_F(HomeAccessibilityTest, AControlThatCannotBeUsedSaysSoInEnglishAndArabic) {
    const QStringList controls = {"mode:rule", "mode:global", "mode:standardRules", "mode:directPriority", "connectButton", "statusLogo"};
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        HomeController* home = showHome(language);
        ASSERT_NE(home, nullptr);
        // Names heard while the controls are usable, keyed by item. The map is rebuilt for each
        // language because the names are translated.
        QMap<QString, QString> usableNames;
        for (const QString& name : controls) {
            const Spoken s = spoken(name);
            EXPECT_EQ(s.description, QString()) << name.toStdString();
            EXPECT_FALSE(s.disabled) << name.toStdString();
            usableNames[name] = s.name;
        }
        // Locked by the operator, in the connect cooldown: nothing of it can be used.
        HomeController::Readings r{QStringLiteral("203.0.113.42"), true, {}, std::nullopt, true, std::nullopt, std::nullopt};
        // Only the caption and the cooldown differ from the readings showHome() set, so a name
        // that changes below can come only from the control becoming unusable.
        r.lockCaption = t("managedByAdmin");
        r.cooldown = 1.5;
        home->showReadings(std::move(r));
        drainEvents();
        ASSERT_TRUE(home->modeLocked());
        // Usable controls have an empty description, so an empty translation would let the
        // comparison below pass on a control that says nothing.
        ASSERT_FALSE(t("controlUnavailable").isEmpty());
        for (const QString& name : controls) {
            const Spoken s = spoken(name);
            EXPECT_EQ(s.description, t("controlUnavailable")) << name.toStdString();
            EXPECT_TRUE(s.disabled) << name.toStdString();
            EXPECT_EQ(s.name, usableNames[name]) << name.toStdString();
            EXPECT_EQ(s.role, QAccessible::Button) << name.toStdString();
        }
    }
}

TEST_F(HomeAccessibilityTest, TheDialogsButtonsAndItsBarrierAreAnnouncedInEnglishAndArabic) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        // Needed for its side effects: the language, and on the first pass the window and view
        // services that show the dialog.
        ASSERT_NE(showHome(language), nullptr);
        // Spawned and not awaited, because the checks have to run while the dialog is still open.
        spawn("test.confirmation", DialogService::showPremiumConfirmation(ViewDialogService::instance(), t("cancel"), t("logout"),
                                                                          t("logoutConfirmMessage"), t("logoutConfirmTitle")));
        drainEvents();
        ASSERT_TRUE(popupShown(QStringLiteral("premiumDialog")));
        // Action 0 is the cancel button and action 1 the confirming one, matching the order of the
        // labels passed above.
        for (const auto& [name, key] : {std::pair{"premiumDialogAction0", "cancel"}, std::pair{"premiumDialogAction1", "logout"}}) {
            const Spoken s = spoken(QString::fromLatin1(name));
            EXPECT_EQ(s.role, QAccessible::Button) << name;
            EXPECT_EQ(s.name, t(key)) << name;
        }
        const Spoken barrier = spoken(QStringLiteral("premiumDialogBarrier"));
        EXPECT_EQ(barrier.role, QAccessible::Button);
        EXPECT_EQ(barrier.name, t("dismiss"));
        // Closed before the next pass, so that the Arabic round reads a newly opened dialog and
        // not the English one.
        ViewDialogService::instance()->dismiss();
        drainEvents();
        EXPECT_FALSE(popupShown(QStringLiteral("premiumDialog")));  // faded out
    }
}

} // namespace
