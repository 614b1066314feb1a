#include "app/engine_setup.h"
#include "app/root_view.h"
#include "app/view_dialogs.h"
#include "app/l10n_qml.h"
#include "app/notice_texts.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "controllers/locale_controller.h"
#include "services/api/clock_skew_service.h"
#include "storage/storage_failure_notice.h"
#include "support/root_view_fixture.h"
#include "theme/app_theme.h"

#include <QDateTime>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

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
