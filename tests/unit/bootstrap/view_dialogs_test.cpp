#include "app/engine_setup.h"
#include "app/root_view.h"
#include "app/view_dialogs.h"
#include "app/l10n_qml.h"
#include "app/notice_texts.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "controllers/locale_controller.h"
#include "screens/settings/account_section_controller.h"
#include "services/api/clock_skew_service.h"
#include "storage/storage_failure_notice.h"
#include "support/child_run.h"
#include "support/frames.h"
#include "support/root_view_fixture.h"
#include "theme/app_theme.h"

#include <QDateTime>
#include <QSGRendererInterface>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <functional>

using namespace qn;

namespace {

// The root view in a shown window, with the view's dialogs and message line installed.
class ViewDialogsTest : public test::RootViewFixture {
protected:
    void SetUp() override {
        // The clock-skew samples compare the server's date with the wall clock.
        root.clock.setEpochMs(QDateTime::currentMSecsSinceEpoch());
        ASSERT_TRUE(showRootView({}, Navigator::Route::Login));
        installViewServices(window);
        test::drainEvents();
    }
    void TearDown() override {
        while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
        SnackbarService::instance().hide();
        ViewDialogService::instance()->setHostWindow(nullptr);
        DialogService::setCurrent(nullptr);
    }

    template <typename T = QQuickItem>
    T* find(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QString textOf(const char* name) {
        auto* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    // Whether the dialog is shown once its fade in or out has ended.
    bool dialogShown() {
        auto* popup = find<QObject>("premiumDialog");
        if (!popup) return false;
        // A dialog asked for while the last one faded out opens once that has gone.
        (void)QTest::qWaitFor([&] {
            return popup->property("opened").toBool() || (!popup->property("visible").toBool() && !ViewDialogService::instance()->isOpen());
        }, 3000);
        return popup->property("visible").toBool();
    }
    // An HTTPS answer whose server clock runs `skewMs` ahead of this machine's.
    static HttpResponse answerAhead(qint64 skewMs) {
        HttpResponse r;
        r.url = QUrl(QStringLiteral("https://api.example.test/x"));
        const QDateTime server = QDateTime::currentDateTimeUtc().addMSecs(skewMs);
        r.headers = {{"date", QLocale::c().toString(server, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1()}};
        return r;
    }
    // Buttons made by the dialog's repeater hang in the item tree only.
    QQuickItem* actionButton(int index) {
        auto* row = find("premiumDialogActions");
        if (!row) return nullptr;
        for (QQuickItem* child : row->childItems()) {
            if (child->objectName() == QStringLiteral("premiumDialogAction%1").arg(index)) return child;
        }
        return nullptr;
    }
    QColor colourOf(const char* name) {
        auto* item = find(name);
        return item ? item->property("color").value<QColor>() : QColor();
    }
    // The fill of an action button as drawn.
    QColor actionFill(int index) {
        auto* button = actionButton(index);
        auto* background = button ? button->property("background").value<QQuickItem*>() : nullptr;
        return background ? background->property("color").value<QColor>() : QColor();
    }
    // The colour of an action button's label as drawn.
    QColor actionInk(int index) {
        auto* button = actionButton(index);
        auto* label = button ? button->property("contentItem").value<QQuickItem*>() : nullptr;
        return label ? label->property("color").value<QColor>() : QColor();
    }
    QString actionLabel(int index) {
        auto* button = actionButton(index);
        return button ? button->property("text").toString() : QStringLiteral("<missing>");
    }
    void clickAction(int index) {
        auto* button = actionButton(index);
        ASSERT_NE(button, nullptr);
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        test::drainEvents();
    }
};

TEST_F(ViewDialogsTest, ClockSkewWarningIsShownInTheWindowInItsLanguageAndClosedByDismiss) {
    auto& skew = ClockSkewService::instance();
    skew.recordFromResponse(QDateTime::currentMSecsSinceEpoch(), answerAhead(5 * 60 * 1000));
    ASSERT_TRUE(skew.lastSample().has_value());

    ASSERT_TRUE(skew.maybeWarnUser());
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    EXPECT_TRUE(skew.dialogShowing());
    EXPECT_EQ(textOf("premiumDialogTitle"), "Incorrect Device Clock");
    EXPECT_EQ(textOf("premiumDialogMessage"),
              "Your device clock appears to be incorrect. This can cause VPN connection failures. Please check your "
              "date, time, and time zone settings.");
    EXPECT_EQ(ViewDialogService::instance()->kind(), PremiumDialogType::warning);
    EXPECT_EQ(colourOf("premiumDialogBadge"), AppColors::dialogAccent(PremiumDialogType::warning));
    ASSERT_EQ(ViewDialogService::instance()->actions().size(), 1);
    EXPECT_EQ(actionLabel(0), "Dismiss");

    // A second connect while the dialog is up opens nothing more.
    skew.recordFromResponse(QDateTime::currentMSecsSinceEpoch(), answerAhead(-5 * 60 * 1000));
    EXPECT_TRUE(skew.maybeWarnUser());
    test::drainEvents();
    EXPECT_EQ(skew.lastWarnedSample()->skewMs > 0, true);

    clickAction(0);
    EXPECT_FALSE(dialogShown());
    EXPECT_FALSE(skew.dialogShowing());

    // The same skew again warns no more; a change of sign does, in the chosen language.
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ru"));
    const QString russianTitle = lookupAppLocalizations(QStringView(u"ru"))->clockSkewDialogTitle();
    ASSERT_NE(russianTitle, "Incorrect Device Clock");
    EXPECT_TRUE(skew.maybeWarnUser());
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(textOf("premiumDialogTitle"), russianTitle);
    EXPECT_LT(skew.lastWarnedSample()->skewMs, 0);
    clickAction(0);
    EXPECT_FALSE(skew.maybeWarnUser());
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
}

TEST_F(ViewDialogsTest, DialogsWaitTheirTurnAndATapAnswersOnlyTheDialogItWasMadeFor) {
    auto* dialogs = ViewDialogService::instance();
    PremiumDialogRequest first;
    first.title = QStringLiteral("First");
    first.actions = {PremiumDialogAction{QStringLiteral("No"), false, false, true, 0},
                     PremiumDialogAction{QStringLiteral("Yes"), true, false, true, 7}};
    PremiumDialogRequest second;
    second.title = QStringLiteral("Second");
    second.type = PremiumDialogType::danger;
    second.actions = {PremiumDialogAction{QStringLiteral("OK"), false, true, true, 3}};
    auto a = share(dialogs->showCustom(first));
    auto b = share(dialogs->showCustom(second));
    test::drainEvents();
    EXPECT_EQ(textOf("premiumDialogTitle"), "First");

    // A primary button is filled with the kind's accent; a dangerous one that is not primary is not filled.
    EXPECT_EQ(actionFill(0), QColor(Qt::transparent));
    EXPECT_EQ(actionFill(1), AppColors::dialogAccent(PremiumDialogType::info));
    // The quiet button's label is muted; the filled one's stands out on its fill.
    const bool dark = AppTheme::instance()->dark();
    EXPECT_EQ(actionInk(0), AppColors::textSecondary(dark));
    EXPECT_EQ(actionInk(1), AppColors::labelOn(AppColors::dialogAccent(PremiumDialogType::info)));
    const int firstId = dialogs->dialogId();
    clickAction(1);
    EXPECT_EQ(test::waitLong(a), std::optional<int>(7));
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(textOf("premiumDialogTitle"), "Second");
    // The pointer still rests where the first dialog's button was: away from the buttons, a quiet
    // one has no fill (under the pointer it takes a faint one).
    QTest::mouseMove(window, QPoint(2, 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return actionFill(0) == QColor(Qt::transparent); }, 2000)) << actionFill(0).name(QColor::HexArgb).toStdString();
    // A late second tap on the first dialog's button does not answer the second one.
    dialogs->choose(firstId, 0);
    EXPECT_FALSE(b.isDone());

    // Escape closes it without an answer.
    QTest::keyClick(window, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(test::waitLong(b), std::nullopt);
    EXPECT_FALSE(dialogShown());
}

TEST_F(ViewDialogsTest, MessageLineShowsErrorsForTheirDurationAndDropsRepeats) {
    FakeClock clock;
    SnackbarService line(clock);
    line.showError(QStringLiteral("   "));
    EXPECT_FALSE(line.visible());
    line.showError(QStringLiteral("Network down"), 8000);
    EXPECT_TRUE(line.visible());
    EXPECT_EQ(line.variant(), SnackbarVariant::error);
    clock.advance(1999);
    line.showError(QStringLiteral("  network   DOWN "));  // same kind and text within 2 s: dropped
    EXPECT_EQ(line.text(), "Network down");
    clock.advance(6000);
    EXPECT_TRUE(line.visible());
    clock.advance(1);
    EXPECT_FALSE(line.visible());
    line.showSuccess(QStringLiteral("Saved"));
    EXPECT_EQ(line.variant(), SnackbarVariant::success);
    clock.advance(SnackbarService::kDefaultDurationMs);
    EXPECT_FALSE(line.visible());

    // The window's message line renders the application's service.
    SnackbarService::instance().showError(QStringLiteral("Clock is off"));
    test::drainEvents();
    auto* bar = find("snackbar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(textOf("snackbarText"), "Clock is off");
    EXPECT_EQ(colourOf("snackbar"), AppColors::snackbarBackground(SnackbarVariant::error));
    SnackbarService::instance().showSuccess(QStringLiteral("Saved"));
    test::drainEvents();
    EXPECT_EQ(colourOf("snackbar"), AppColors::snackbarBackground(SnackbarVariant::success));
}

// One text shown at 0, 1.5 and 2.5 s: the window counts from the last shown one, not the last try.
TEST(MessageLineThrottle, RepeatsCountFromTheLastShownMessagePerKind) {
    FakeClock clock;
    SnackbarService line(clock);
    int shown = 0;
    QObject::connect(&line, &SnackbarService::changed, [&] { shown += line.visible() ? 1 : 0; });
    line.showSuccess(QStringLiteral("Saved"));
    clock.advance(1500);
    line.showSuccess(QStringLiteral(" saved\n"));
    clock.advance(1000);
    line.showSuccess(QStringLiteral("Saved"));
    EXPECT_EQ(shown, 2);
    // Another kind with the same text is another message; a window of 0 never drops.
    line.showError(QStringLiteral("Saved"));
    line.showInfo(QStringLiteral("Refused"), 4000, 0);
    line.showInfo(QStringLiteral("Refused"), 4000, 0);
    EXPECT_EQ(shown, 5);
    // Blank texts leave no trace; errors carry the "Dismiss" button, which closes at once.
    line.showError(QStringLiteral(" \n\t "));
    EXPECT_EQ(shown, 5);
    line.showError(QStringLiteral("Network down"));
    EXPECT_EQ(line.actionLabel(), "Dismiss");
    line.triggerAction();
    EXPECT_FALSE(line.visible());

    // Without a host nothing shows, but the call counts for the duplicate check.
    line.setHostMounted(false);
    line.showInfo(QStringLiteral("Early"));
    EXPECT_FALSE(line.visible());
    line.setHostMounted(true);
    clock.advance(1000);
    line.showInfo(QStringLiteral("Early"));
    EXPECT_FALSE(line.visible());

    // The API path hint: the phrase in capitals among other words; a blank hint takes the fallback.
    EXPECT_FALSE(line.showApiPathHintIfNeeded(QStringLiteral("timeout"), QStringLiteral("hint"), QStringLiteral("OK"), QStringLiteral("fb")));
    EXPECT_TRUE(line.showApiPathHintIfNeeded(QStringLiteral("Error: NO WORKING API PATH AVAILABLE now"), QStringLiteral("  "),
                                             QStringLiteral("OK"), QStringLiteral("Check the time")));
    EXPECT_EQ(line.text(), "Check the time");
    EXPECT_EQ(line.actionLabel(), "OK");
    clock.advance(SnackbarService::kApiPathHintDurationMs - 1);
    EXPECT_TRUE(line.visible());
    clock.advance(1);
    EXPECT_FALSE(line.visible());
}

TEST_F(ViewDialogsTest, ConfirmationAnswersOnceAndEscapeOrBarrierMeansNo) {
    auto* dialogs = ViewDialogService::instance();
    auto confirmed = share(DialogService::showPremiumConfirmation(dialogs, QStringLiteral("Cancel"), QStringLiteral("Sign out"),
                                                                  QStringLiteral("Sure?"), QStringLiteral("Sign out")));
    auto next = share(DialogService::showWarning(dialogs, QStringLiteral("Keep"), QStringLiteral("Go"), QStringLiteral("Uses data"),
                                                 QStringLiteral("Warning")));
    test::drainEvents();
    const int firstId = dialogs->dialogId();
    // A double tap on confirm: true once; the second tap does not answer the dialog behind it.
    clickAction(1);
    dialogs->choose(firstId, 1);
    EXPECT_EQ(test::waitLong(confirmed), true);
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(textOf("premiumDialogTitle"), "Warning");
    EXPECT_FALSE(next.isDone());
    QTest::keyClick(window, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(test::waitLong(next), false);

    // A tap on the barrier outside the dialog answers no as well.
    auto third = share(DialogService::showPremiumConfirmation(dialogs, QStringLiteral("Cancel"), QStringLiteral("OK"),
                                                              QStringLiteral("Again?"), QStringLiteral("Again")));
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(2, 2));
    test::drainEvents();
    EXPECT_EQ(test::waitLong(third), false);
}

namespace {
PremiumDialogRequest signOutQuestion() {
    PremiumDialogRequest r;
    r.title = QStringLiteral("Logout");
    r.message = QStringLiteral("Are you sure you want to logout?");
    r.type = PremiumDialogType::danger;
    r.actions = {PremiumDialogAction{QStringLiteral("Cancel"), false, false, true, 0},
                 PremiumDialogAction{QStringLiteral("Logout"), true, true, true, 1}};
    return r;
}
} // namespace

// The manual proxy dialog's content view leaves no room behind it: a dialog shown after it is
// as tall as before it (its content slot had kept the proxy box's height, some 233 px).
TEST_F(ViewDialogsTest, ADialogAfterTheManualProxyDialogIsAsTallAsBeforeIt) {
    auto* dialogs = ViewDialogService::instance();
    auto* popup = find<QObject>("premiumDialog");
    const auto showAndMeasure = [&](PremiumDialogRequest request) {
        spawn("test.dialog", dialogs->showCustom(std::move(request)));
        test::drainEvents();
        if (!popup) popup = find<QObject>("premiumDialog");
        EXPECT_TRUE(QTest::qWaitFor([&] { return popup && popup->property("opened").toBool(); }, 3000));
        const qreal height = popup ? popup->property("height").toReal() : -1;
        // Centred in the window (no on-screen keyboard here).
        if (auto* overlay = popup ? qvariant_cast<QQuickItem*>(popup->property("parent")) : nullptr) {
            EXPECT_NEAR(popup->property("x").toReal() + popup->property("width").toReal() / 2, overlay->width() / 2, 1.0);
            EXPECT_NEAR(popup->property("y").toReal() + height / 2, overlay->height() / 2, 1.0);
        }
        dialogs->dismiss();
        test::drainEvents();
        return height;
    };
    const qreal before = showAndMeasure(signOutQuestion());
    ASSERT_GT(before, 0);
    spawn("test.proxy", dialogs->showCustom(proxyManualConfigDialog(7890, &appLocalizationsQml()->catalogue())));
    test::drainEvents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 3000));
    QQuickItem* address = find("proxyAddressText");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->property("text").toString(), "127.0.0.1:7890");
    const qreal proxyContent = find("premiumDialogContent")->height();
    EXPECT_GT(proxyContent, 100);
    dialogs->dismiss();
    test::drainEvents();

    const qreal after = showAndMeasure(signOutQuestion());
    EXPECT_DOUBLE_EQ(after, before);
    EXPECT_EQ(find("premiumDialogContent")->height(), 0);
}

// The buttons stand at the end of their row (the left in Arabic), take no keyboard focus and
// close once; Escape still closes the dialog.
TEST_F(ViewDialogsTest, TheButtonRowStandsAtTheEndAndItsButtonsTakeNoFocus) {
    auto* dialogs = ViewDialogService::instance();
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(language));
        test::drainEvents();
        auto answer = share(dialogs->showCustom(signOutQuestion()));
        test::drainEvents();
        auto* popup = find<QObject>("premiumDialog");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 3000));
        QQuickItem* body = find("premiumDialogBody");
        QQuickItem* cancel = actionButton(0);
        QQuickItem* confirm = actionButton(1);
        ASSERT_TRUE(body && cancel && confirm);
        const qreal bodyLeft = body->mapToScene(QPointF(0, 0)).x(), bodyRight = body->mapToScene(QPointF(body->width(), 0)).x();
        const qreal cancelLeft = cancel->mapToScene(QPointF(0, 0)).x(), confirmLeft = confirm->mapToScene(QPointF(0, 0)).x();
        const qreal confirmRight = confirmLeft + confirm->width();
        if (QString::fromLatin1(language) == QLatin1String("en")) {
            EXPECT_NEAR(confirmRight, bodyRight, 1);  // the confirm button ends the row
            EXPECT_LT(cancelLeft, confirmLeft);
        } else {
            EXPECT_NEAR(confirmLeft, bodyLeft, 1);  // mirrored: the row ends on the left
            EXPECT_GT(cancelLeft, confirmLeft);
        }
        // Neither Tab nor a press brings the focus to a button, so the keyboard cannot press one.
        const auto onAButton = [&] { return window->activeFocusItem() == cancel || window->activeFocusItem() == confirm; };
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            EXPECT_FALSE(onAButton()) << "Tab " << i;
        }
        const QPoint onConfirm = confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, onConfirm);
        EXPECT_FALSE(onAButton()) << "pressed";
        QTest::mouseMove(window, QPoint(2, 2));  // away from the button: the press is let go without a click
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        test::drainEvents();
        QTest::keyClick(window, Qt::Key_Space);
        QTest::keyClick(window, Qt::Key_Return);
        test::drainEvents();
        EXPECT_FALSE(answer.isDone()) << "a key pressed a button";
        clickAction(0);
        EXPECT_EQ(test::waitLong(answer), std::optional<int>(0));
        test::drainEvents();
    }
    auto escaped = share(dialogs->showCustom(signOutQuestion()));
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    QTest::keyClick(window, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(test::waitLong(escaped), std::nullopt);
}

// From the moment a dialog starts to close, a tap reaches what lies under it, under its fading
// card as under its barrier; the card's own buttons take no second tap meanwhile, and the tap on
// the barrier that closes it reaches nothing under it.
TEST_F(ViewDialogsTest, ATapRightAfterADialogStartsToCloseReachesWhatLiesUnderIt) {
    QQuickItem* under = addStage("import QtQuick\nMouseArea { property int taps: 0; onClicked: taps++ }",
                                 QStringLiteral("qrc:/test/under_the_dialog.qml"));
    ASSERT_NE(under, nullptr);
    const auto taps = [&] { return under->property("taps").toInt(); };
    const auto centre = [](QQuickItem* i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); };
    const QPoint onBarrier(2, 2);
    auto* dialogs = ViewDialogService::instance();
    for (const char* closedBy : {"a button", "the barrier", "Escape", "the service"}) {
        SCOPED_TRACE(closedBy);
        auto answer = share(DialogService::showPremiumConfirmation(dialogs, QStringLiteral("Cancel"), QStringLiteral("Sign out"),
                                                                   QStringLiteral("Sure?"), QStringLiteral("Sign out")));
        test::drainEvents();
        ASSERT_TRUE(dialogShown());
        auto* popup = find<QObject>("premiumDialog");
        QQuickItem* title = find("premiumDialogTitle");
        QQuickItem* cancel = actionButton(0);
        QQuickItem* confirm = actionButton(1);
        ASSERT_TRUE(popup && title && cancel && confirm);
        const QPoint onConfirm = centre(confirm);
        // While it is open the dialog holds taps on its card back.
        const int before = taps();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(title));
        EXPECT_EQ(taps(), before);

        const QLatin1String how(closedBy);
        if (how == QLatin1String("a button")) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(cancel));
        else if (how == QLatin1String("the barrier")) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onBarrier);
        else if (how == QLatin1String("Escape")) QTest::keyClick(window, Qt::Key_Escape);
        else dialogs->dismiss();
        EXPECT_EQ(taps(), before) << "the tap that closed the dialog reached what lies under it";
        QCoreApplication::processEvents();  // as the event loop turns before the next tap arrives
        // Still fading: a tap where its confirm button is drawn, then one on its barrier.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onConfirm);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onBarrier);
        const bool fading = popup->property("visible").toBool() && popup->property("opacity").toReal() > 0;
        ASSERT_TRUE(fading) << "the fade had ended before the taps";
        EXPECT_EQ(taps(), before + 2);
        // The barrier fades out with the card; it does not vanish at the close.
        QQuickItem* barrier = item(QStringLiteral("premiumDialogBarrier"));
        EXPECT_TRUE(barrier && barrier->isVisible() && barrier->opacity() > 0) << "the barrier was gone at the close";
        EXPECT_EQ(test::waitLong(answer), false);  // the tap on the confirm button's place did not confirm
        EXPECT_FALSE(dialogShown());
    }
}

TEST_F(ViewDialogsTest, StorageFailureThatStopsSavingIsShownInTheMessageLineOnceInABurst) {
    auto& notice = StorageFailureNotice::instance();
    notice.resetForTests();
    auto& clock = root.clock;
    notice.report(StorageFailureKind::keyValue, clock);  // before any view: held
    installViewServices(window);
    test::drainEvents();
    EXPECT_TRUE(SnackbarService::instance().visible());
    EXPECT_EQ(SnackbarService::instance().variant(), SnackbarVariant::error);
    EXPECT_EQ(textOf("snackbarText"),
              "Changes can't be saved right now \u2014 this device's storage refused the app's data. Check free disk space "
              "and the permissions of your home folder, then restart the app.");
    SnackbarService::instance().hide();
    notice.report(StorageFailureKind::preferences, clock);
    EXPECT_FALSE(SnackbarService::instance().visible());
    // A later failed save is told again.
    clock.advance(StorageFailureNotice::kRepeatAfterMs);
    notice.report(StorageFailureKind::preferences, clock);
    test::drainEvents();
    EXPECT_TRUE(SnackbarService::instance().visible());
    SnackbarService::instance().hide();
    notice.resetForTests();
}

// Runs the named test again in a child whose allocator hands freed memory out again at once (as
// the product's does): a scene node used after it was freed then crashes the child instead of
// going unnoticed in the sanitizer's quarantine. True in the child, which goes on with the test.
bool inChildThatReusesFreedMemory(const char* test) {
    if (qEnvironmentVariableIsSet("QN_REUSED_MEMORY_CHILD")) return true;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QN_REUSED_MEMORY_CHILD"), QStringLiteral("1"));
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + u':') +
                                                   QStringLiteral("quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    test::expectChildPassed(test::runThisProgram(QStringLiteral("ViewDialogsTest.") + QLatin1String(test), env));
    return false;
}

// A popup takes its items out of the window when it closes, and its shapes get new scene nodes when
// it opens again. The dialog's header wash is made again with each opening: dialogs of changing
// heights, kinds, languages and themes, each drawn, closed and opened again, all draw their wash.
TEST_F(ViewDialogsTest, ADialogOpenedAgainWithAnotherHeaderIsDrawnWhole) {
    ASSERT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    auto* dialogs = ViewDialogService::instance();
    const PremiumDialogType kinds[] = {PremiumDialogType::info, PremiumDialogType::warning, PremiumDialogType::danger,
                                       PremiumDialogType::error, PremiumDialogType::success};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        PremiumDialogRequest request = signOutQuestion();
        request.type = kinds[round % 5];
        // A one-line title, then one that wraps: the header's height and wash change while closed.
        request.title = round % 2 ? QStringLiteral("A title long enough to wrap onto a second line of the header") : QStringLiteral("Short");
        // The language and the theme change between the openings, as between the renders.
        RootView::instance()->localeController()->setCurrentLocale(round % 2 ? QStringLiteral("ar") : QStringLiteral("en"));
        AppTheme::instance()->setThemeMode(round % 3 == 1 ? 1 : 0);
        auto answer = share(dialogs->showCustom(request));
        test::drainEvents();
        ASSERT_TRUE(dialogShown());
        ASSERT_TRUE(test::waitForFrames(window, 2, 3000));
        QQuickItem* header = find("premiumDialogHeader");
        ASSERT_NE(header, nullptr);
        // The wash is drawn: the header's top corner region is tinted away from the plain card.
        const QImage picture = window->grabWindow();
        const QPointF corner = header->mapToScene(QPointF(AppTheme::instance()->radiusLarge() + 4, 6));
        const QColor drawn = picture.pixelColor(corner.toPoint());
        EXPECT_NE(drawn.rgb(), AppColors::cardColor(AppTheme::instance()->dark()).rgb()) << "no wash after reopening";
        dialogs->dismiss();
        test::drainEvents();
        EXPECT_EQ(test::waitLong(answer), std::nullopt);
        EXPECT_FALSE(dialogShown());
        ASSERT_TRUE(test::waitForFrames(window, 2, 3000));
    }
}

// A Shape that a popup took out of the window and brought back: under the software renderer (what
// the application draws with offscreen) it wrote its paths through a scene node freed while it was
// away, and the program crashed in QPainterPath::operator=. Made by a ShapeHost it is made again
// with each opening: drawn each time, and the program lives.
TEST_F(ViewDialogsTest, AShapeInAPopupOpenedAgainIsDrawnEachTime) {
    if (!inChildThatReusesFreedMemory("AShapeInAPopupOpenedAgainIsDrawnEachTime")) return;
    ASSERT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    QQuickItem* stage = addStage(R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import QuorbixNet
Item {
    anchors.fill: parent
    property alias popup: popup
    Popup {
        id: popup
        x: 0; y: 0; width: 120; height: 60; padding: 0
        background: null
        contentItem: ShapeHost {
            sourceComponent: Shape {
                id: box
                ShapePath {
                    fillColor: "#ff0000"
                    strokeWidth: 0
                    strokeColor: "transparent"
                    startX: 0; startY: 0
                    PathLine { x: box.width; y: 0 }
                    PathLine { x: box.width; y: box.height }
                    PathLine { x: 0; y: box.height }
                }
            }
        }
    }
})",
                                 QStringLiteral("qrc:/test/shape_in_a_popup.qml"));
    ASSERT_NE(stage, nullptr);
    auto* popup = stage->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QMetaObject::invokeMethod(popup, "open");
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 3000));
        ASSERT_TRUE(test::waitForFrames(window, 2, 3000));
        const QImage picture = window->grabWindow();
        const QPoint inside = qvariant_cast<QQuickItem*>(popup->property("contentItem"))->mapToScene(QPointF(60, 30)).toPoint();
        EXPECT_EQ(picture.pixelColor(inside).rgb(), QColor(0xff, 0, 0).rgb());
        QMetaObject::invokeMethod(popup, "close");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 3000));
        ASSERT_TRUE(test::waitForFrames(window, 2, 3000));
    }
}

// The header icon tells the kinds apart by form: warning a triangle, error a circle, danger an
// octagon (each round an exclamation), success a check mark; info has none unless the caller gives
// one, and a caller's icon is shown in any style, the confirmation's info style included.
TEST_F(ViewDialogsTest, EachKindShowsItsOwnIconAndACallersIconShowsInTheInfoStyleToo) {
    auto* dialogs = ViewDialogService::instance();
    using Form = ViewDialogService::BadgeForm;
    struct Case {
        PremiumDialogType kind;
        const char* icon;
        bool badge;
        Form form;
        bool exclamation;
    };
    const Case cases[] = {
        {PremiumDialogType::info, "", false, Form::None, false},
        {PremiumDialogType::success, "", true, Form::Check, false},
        {PremiumDialogType::warning, "", true, Form::Triangle, true},
        {PremiumDialogType::error, "", true, Form::Circle, true},
        {PremiumDialogType::danger, "", true, Form::Octagon, true},
        {PremiumDialogType::info, "\u2605", true, Form::Glyph, false},
        {PremiumDialogType::danger, "\u2605", true, Form::Glyph, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(QMetaEnum::fromType<PremiumDialogType>().valueToKey(int(c.kind))) + " " + c.icon);
        PremiumDialogRequest request = signOutQuestion();
        request.type = c.kind;
        request.icon = QString::fromUtf8(c.icon);
        auto answer = share(dialogs->showCustom(request));
        test::drainEvents();
        ASSERT_TRUE(dialogShown());
        QQuickItem* badge = find("premiumDialogBadge");
        QQuickItem* icon = find("premiumDialogIcon");
        ASSERT_TRUE(badge && icon);
        EXPECT_EQ(badge->isVisible(), c.badge);
        EXPECT_EQ(icon->property("form").toInt(), int(c.form));
        QQuickItem* outline = item(QStringLiteral("dialogKindOutline"), icon);
        ASSERT_NE(outline, nullptr);
        const bool drawsOutline = c.form == Form::Check || c.form == Form::Triangle || c.form == Form::Circle || c.form == Form::Octagon;
        EXPECT_EQ(outline->property("item").value<QObject*>() != nullptr, drawsOutline);
        QQuickItem* bar = item(QStringLiteral("dialogKindExclamation"), icon);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->isVisible(), c.exclamation);
        QQuickItem* glyph = item(QStringLiteral("dialogKindGlyph"), icon);
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->isVisible(), c.form == Form::Glyph);
        if (c.form == Form::Glyph) EXPECT_EQ(glyph->property("text").toString(), QString::fromUtf8(c.icon));
        // The badge carries the kind's own colour: error's red is not danger's.
        if (c.badge) EXPECT_EQ(badge->property("color").value<QColor>(), AppColors::dialogAccent(c.kind));
        dialogs->dismiss();
        test::drainEvents();
        (void)test::waitLong(answer);
    }
    EXPECT_NE(AppColors::dialogAccent(PremiumDialogType::error), AppColors::dialogAccent(PremiumDialogType::danger));

    // The ready-made confirmation hands its icon to the header, also without danger.
    auto confirmed = share(DialogService::showPremiumConfirmation(dialogs, QStringLiteral("Cancel"), QStringLiteral("Go"),
                                                                  QStringLiteral("Sure?"), QStringLiteral("Go"), false,
                                                                  QStringLiteral("\u2605")));
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialogs->kind(), PremiumDialogType::info);
    EXPECT_TRUE(find("premiumDialogBadge")->isVisible());
    EXPECT_EQ(item(QStringLiteral("dialogKindGlyph"), find("premiumDialogIcon"))->property("text").toString(), "\u2605");
    clickAction(1);
    EXPECT_EQ(test::waitLong(confirmed), true);
}

// A long body scrolls with its scrollbar always shown in a strip of its own: the text column ends
// before the bar (begins after it when mirrored), so the thumb covers no line.
TEST_F(ViewDialogsTest, TheScrollbarOfALongBodyHasItsOwnStripBesideTheText) {
    window->resize(390, 600);
    test::drainEvents();
    auto* dialogs = ViewDialogService::instance();
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(language));
        test::drainEvents();
        PremiumDialogRequest request = signOutQuestion();
        QStringList paragraphs;
        for (int i = 0; i < 12; ++i) paragraphs << QStringLiteral("A paragraph long enough to fill the line from one edge to the other edge.");
        request.message = paragraphs.join(QStringLiteral("\n\n"));
        auto answer = share(dialogs->showCustom(request));
        test::drainEvents();
        ASSERT_TRUE(dialogShown());
        QQuickItem* bar = find("premiumDialogScrollBar");
        QQuickItem* message = find("premiumDialogMessage");
        QQuickItem* body = find("premiumDialogBody");
        ASSERT_TRUE(bar && message && body);
        ASSERT_TRUE(bar->isVisible() && bar->opacity() > 0) << "the body did not scroll";
        const qreal barLeft = bar->mapToScene(QPointF(0, 0)).x(), barRight = barLeft + bar->width();
        const qreal textLeft = message->mapToScene(QPointF(0, 0)).x(), textRight = textLeft + message->width();
        if (QLatin1String(language) == QLatin1String("en")) EXPECT_LE(textRight, barLeft);
        else EXPECT_GE(textLeft, barRight);
        // The text keeps the rest of the body's width.
        EXPECT_GT(message->width(), body->width() - 3 * bar->width());
        dialogs->dismiss();
        test::drainEvents();
        (void)test::waitLong(answer);
        EXPECT_FALSE(dialogShown());
    }
}

// The account deletion's typed confirmation: Delete keeps the dialog open while the address does
// not match, says so under the field, and can be tapped again and again; the field's "done" key
// with the right address closes it with yes. Cancel answers no.
TEST_F(ViewDialogsTest, TheDeletionsDeleteButtonRefusesAMismatchAndCanBeTappedAgain) {
    AccountSectionController section;
    const QString address = QStringLiteral("user@example.test");
    auto typed = share(section.confirmByTypingEmail(address));
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(textOf("premiumDialogTitle"), appLocalizationsQml()->catalogue().deleteAccountFinalConfirmTitle());
    EXPECT_EQ(textOf("deleteConfirmExpected"), address);
    auto* field = find("deleteConfirmField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());
    const auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
    };
    type("someone@else.test");
    test::drainEvents();
    const QString mismatch = appLocalizationsQml()->catalogue().deleteAccountEmailMismatch();
    for (int tap = 0; tap < 3; ++tap) {
        SCOPED_TRACE(tap);
        clickAction(1);
        EXPECT_FALSE(typed.isDone());
        EXPECT_TRUE(find<QObject>("premiumDialog")->property("opened").toBool());
        EXPECT_EQ(textOf("deleteConfirmFieldError"), mismatch);
        EXPECT_TRUE(field->hasActiveFocus());
    }
    // A change of the text clears the shown refusal.
    QTest::keyClick(window, Qt::Key_Backspace);
    test::drainEvents();
    EXPECT_EQ(textOf("deleteConfirmFieldError"), "");
    field->setProperty("text", QString());
    type(" User@Example.test");
    QTest::keyClick(window, Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(test::waitLong(typed), true);
    EXPECT_FALSE(dialogShown());

    auto cancelled = share(section.confirmByTypingEmail(address));
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(textOf("deleteConfirmFieldError"), "");  // a new dialog starts without the last refusal
    clickAction(0);
    clickAction(1);  // a late tap while it closes answers nothing
    EXPECT_EQ(test::waitLong(cancelled), false);
}

// On a phone-width window every button of the deletion's dialogs shows its whole label in every
// language: a label wider than its equal share of the row wraps (two lines at most, centred)
// where it was cut short, and a label that fits keeps its natural width on one line.
TEST_F(ViewDialogsTest, OnAPhoneEveryDeletionButtonShowsItsWholeLabel) {
    window->resize(390, 844);
    test::drainEvents();
    AccountSectionController section;
    struct Dialog {
        const char* name;
        std::function<Task<bool>()> open;
    };
    const Dialog deletionDialogs[] = {
        {"typed confirmation", [&] { return section.confirmByTypingEmail(QStringLiteral("user@example.test")); }},
        {"billing warning", [&] { return section.interstitial(AccountIapBillingState::unknown); }},
    };
    bool someLabelWrapped = false;
    for (const char* language : {"en", "ru", "ar", "fa", "vi", "ja", "ko", "zh", "zh_TW"}) {
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(language));
        test::drainEvents();
        for (const Dialog& d : deletionDialogs) {
            SCOPED_TRACE(std::string(language) + ", " + d.name);
            auto answer = share(d.open());
            test::drainEvents();
            ASSERT_TRUE(dialogShown());
            QQuickItem* body = find("premiumDialogBody");
            ASSERT_NE(body, nullptr);
            QQuickItem* first = actionButton(0);
            QQuickItem* second = actionButton(1);
            ASSERT_TRUE(first && second);
            // The cap: no button is wider than an equal share of the row.
            const qreal share = (body->width() - AppTheme::spacingMd()) / 2;
            for (QQuickItem* button : {first, second}) {
                const QString label = button->property("text").toString();
                SCOPED_TRACE(label.toStdString());
                auto* text = button->property("contentItem").value<QQuickItem*>();
                ASSERT_NE(text, nullptr);
                EXPECT_LE(button->width(), share + 0.5);
                EXPECT_FALSE(text->property("truncated").toBool()) << "the label was cut short";
                const int lines = text->property("lineCount").toInt();
                EXPECT_LE(lines, 2);
                // Every line is laid out inside the button, across and down.
                EXPECT_LE(text->property("contentWidth").toReal(), text->width() + 0.5);
                const QRectF inButton = text->mapRectToItem(button, QRectF(0, 0, text->width(), text->property("contentHeight").toReal()));
                EXPECT_GE(inButton.top(), -0.5);
                EXPECT_LE(inButton.bottom(), button->height() + 0.5);
                if (lines > 1) someLabelWrapped = true;
                else EXPECT_NEAR(button->width(), std::min(button->implicitWidth(), share), 0.5) << "a label that fits keeps its natural width";
            }
            EXPECT_NEAR(first->height(), second->height(), 0.5) << "the buttons of a row stand equally tall";
            ViewDialogService::instance()->dismiss();
            test::drainEvents();
            (void)test::waitLong(answer);
            EXPECT_FALSE(dialogShown());
        }
    }
    EXPECT_TRUE(someLabelWrapped) << "no label needed a second line: the case is not shown";
}

// Start-up holds the dialogs back until its first frame is out.
class DeferredDialogsTest : public ViewDialogsTest {
protected:
    void SetUp() override {
        RootView::instance()->deferDialogs();
        ViewDialogsTest::SetUp();
    }
};

TEST_F(DeferredDialogsTest, ADialogAskedForWhileTheDialogsAreHeldBackShowsOnceTheyAreMade) {
    EXPECT_EQ(find<QObject>("premiumDialog"), nullptr);
    EXPECT_EQ(find<QObject>("launchAnnouncementDialog"), nullptr);
    auto& skew = ClockSkewService::instance();
    skew.recordFromResponse(QDateTime::currentMSecsSinceEpoch(), answerAhead(5 * 60 * 1000));
    ASSERT_TRUE(skew.maybeWarnUser());
    test::drainEvents();
    EXPECT_FALSE(dialogShown());

    RootView::instance()->activateDialogs();
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(textOf("premiumDialogTitle"), "Incorrect Device Clock");
    ASSERT_EQ(ViewDialogService::instance()->actions().size(), 1);
    EXPECT_EQ(actionLabel(0), "Dismiss");
    // Each dialog is made when it first opens: one that never did was never made.
    EXPECT_EQ(find<QObject>("launchAnnouncementDialog"), nullptr);
}

} // namespace
