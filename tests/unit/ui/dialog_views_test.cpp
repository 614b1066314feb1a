// The dialogs as the root view draws them: what a user sees and what a tap on each button does.
#include "app/engine_setup.h"
#include "app/root_view.h"
#include "app/view_dialogs.h"
#include "components/dialogs/crash_recovery_dialog.h"
#include "components/dialogs/diagnostics_dialog.h"
#include "components/dialogs/referral_dialog.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "models/saved_settings.h"
#include "support/root_view.h"
#include "support/run_task.h"
#include "support/test_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

using namespace qn;

namespace {

Task<SavedSettings> defaultSettings() { co_return SavedSettings(); }

class DialogViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
        window = test::loadRootView(engine);
        ASSERT_NE(window, nullptr);
        window->resize(1280, 800);
        RootView::instance()->navigator().resetTo(Navigator::Route::Login);
        window->show();
        installViewServices(window);
        test::drainEvents();
    }
    void TearDown() override {
        CrashRecoveryDialog::instance()->dismiss();
        DiagnosticsDialog::instance()->close();
        DiagnosticsDialog::instance()->setSourcesFactory({});
        ReferralDialog::instance()->close();
        while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
        test::drainEvents();
        ViewDialogService::instance()->setHostWindow(nullptr);
        DialogService::setCurrent(nullptr);
    }
    // Items made by repeaters hang in the item tree only.
    QQuickItem* item(const QString& name, QQuickItem* from = nullptr) {
        if (!from) return item(name, window->contentItem());  // the popups' overlay hangs there too
        if (from->objectName() == name) return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = item(name, child)) return found;
        return nullptr;
    }
    bool shown(const char* name) {
        QObject* object = window->findChild<QObject*>(QString::fromLatin1(name));
        return object && object->property("visible").toBool();
    }
    void tap(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        test::drainEvents();
    }
    QString textOf(const QString& name) {
        QQuickItem* target = item(name);
        return target ? target->property("text").toString() : QStringLiteral("<missing>");
    }

    test::TestServices root;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

} // namespace

TEST_F(DialogViewsTest, CrashRecoveryListsTheFeaturesAndAnswersWithTheTappedButton) {
    auto answer = share(CrashRecoveryDialog::instance()->show(true, false, true));
    test::drainEvents();
    ASSERT_TRUE(shown("crashRecoveryDialog"));
    EXPECT_EQ(textOf("crashRecoveryTitle"), "App Recovery");
    EXPECT_TRUE(textOf("crashRecoveryMessage").startsWith("QuorbixNet shut down unexpectedly"));
    EXPECT_NE(item("crashRecoveryFeature0"), nullptr);
    EXPECT_NE(item("crashRecoveryFeature1"), nullptr);

    tap("crashRecoveryTurnBackOn");
    ASSERT_TRUE(answer.isDone());
    EXPECT_EQ(test::waitFor(answer), std::optional<bool>(true));
    EXPECT_FALSE(shown("crashRecoveryDialog"));

    // One feature, inferred: one row and the other message; Keep off answers false.
    answer = share(CrashRecoveryDialog::instance()->show(true, true, false));
    test::drainEvents();
    EXPECT_EQ(item("crashRecoveryFeature1"), nullptr);
    EXPECT_TRUE(textOf("crashRecoveryMessage").startsWith("These features are switched off."));
    tap("crashRecoveryKeepOff");
    EXPECT_EQ(test::waitFor(answer), std::optional<bool>(false));
}

TEST_F(DialogViewsTest, TheSignInScreensLinkOpensDiagnosticsAndCopyTakesTheShownText) {
    Clock* clock = &root.clock;
    DiagnosticsDialog::instance()->setSourcesFactory([clock] {
        DiagnosticsSources s;
        s.loadSettings = defaultSettings;
        s.clock = clock;
        return s;
    });
    tap(QStringLiteral("loginDiagnostics"));
    test::drainEvents();
    ASSERT_TRUE(shown("diagnosticsDialog"));
    ASSERT_EQ(DiagnosticsDialog::instance()->phase(), DiagnosticsDialog::Phase::Ready);
    const QString text = textOf(QStringLiteral("diagnosticsText"));
    EXPECT_EQ(text, DiagnosticsDialog::instance()->text());

    tap(QStringLiteral("diagnosticsCopy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_FALSE(shown("diagnosticsDialog"));
}

TEST_F(DialogViewsTest, ReferralWithdrawalAsksForConfirmationAboveTheDialog) {
    AffiliateInfo info;
    info.affiliateId = QStringLiteral("A1");
    info.referralUrl = QStringLiteral("https://ref.example.test/?aff=1");
    AffiliateStats stats;
    stats.balance = QStringLiteral("80.00");
    stats.minimumPayoutAmount = QStringLiteral("50.00");
    stats.currencyPrefix = QStringLiteral("$");
    info.stats = stats;
    ReferralDialog::instance()->present(QStringLiteral("user@example.test"), info);
    test::drainEvents();
    ASSERT_TRUE(shown("referralDialog"));
    EXPECT_EQ(textOf(QStringLiteral("referralBalance")), "$80.00");
    EXPECT_FALSE(shown("referralEarning"));

    tap(QStringLiteral("referralWithdraw"));
    ASSERT_TRUE(ViewDialogService::instance()->isOpen());
    EXPECT_EQ(ViewDialogService::instance()->title(), "Confirm Withdrawal");
    EXPECT_TRUE(shown("premiumDialog"));
    ViewDialogService::instance()->choose(ViewDialogService::instance()->dialogId(), 0);  // Cancel
    test::drainEvents();
    EXPECT_TRUE(shown("referralDialog"));

    tap(QStringLiteral("referralClose"));
    EXPECT_FALSE(ReferralDialog::instance()->isOpen());
}
