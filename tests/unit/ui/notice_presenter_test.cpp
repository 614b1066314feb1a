// Typed notices of the services become the message line in the user's language.
#include "app/l10n_qml.h"
#include "app/notice_presenter.h"

#include <QRegularExpression>
#include "app/notice_texts.h"
#include "core/time/clock.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "app_localizations.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

// The message line, the presenter and the checks share one localization object from
// appLocalizationsQml(), so the test sets the language itself before each notice and puts English
// back at the end. Without that last step, a later test would start in Arabic.
TEST(NoticePresenter, AReservedSharingPortIsAnErrorLineInTheUsersLanguage) {
    FakeClock clock;
    SnackbarService line(clock);
    NoticePresenter presenter(&line);
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    presenter.networkSharingPortReserved(9095);
    EXPECT_TRUE(line.visible());
    EXPECT_EQ(line.variant(), SnackbarVariant::error);
    EXPECT_EQ(line.text(), "Network sharing was disabled: port 9095 is reserved for internal VPN services. Choose a "
                           "different port to re-enable it.");

    // A minute of fake time separates the two notices, so the second is not judged against a line
    // that has only just appeared.
    clock.advance(60'000);
    appLocalizationsQml()->setLocale(QStringLiteral("ar"));
    presenter.networkSharingPortReserved(9096);
    // The port goes to the presenter as a number and into the catalogue as its digits, so 9096
    // becomes "9096". Reading the expected text from the catalogue after setLocale keeps the test
    // free of the Arabic wording. The check below is still needed, since an untranslated entry
    // would give the same English on both sides here.
    EXPECT_EQ(line.text(), appLocalizationsQml()->catalogue().networkSharingPortDisabledError(QStringLiteral("9096")));
    EXPECT_FALSE(line.text().startsWith(QLatin1String("Network sharing")));
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}

TEST(NoticePresenter, TheTunnelsNoticesAreWordedInTheUsersLanguageAndClearedWhenItComesUp) {
    FakeClock clock;
    SnackbarService line(clock);
    NoticePresenter presenter(&line);
    struct Case {
        const char* language;
        VpnNotice notice;
        SnackbarVariant variant;
        QString text;  // empty: the catalogue's text, checked to differ from English
    };
    // The first two notices carry no text, so their wording has to come from the kind alone. The
    // last two bring their own: the core's message is shown unchanged, and the split-tunnel one
    // gets a second line with its apps joined by a comma, "d.app" and "e.app" becoming "Affected
    // apps: d.app, e.app". The information flag turns the line from error to info.
    const std::vector<Case> cases = {
        {"ru", {.kind = VpnNotice::Kind::stopFailed}, SnackbarVariant::error, {}},
        {"ja", {.kind = VpnNotice::Kind::ipv6OnlyUnderlay}, SnackbarVariant::error, {}},
        {"en", {.kind = VpnNotice::Kind::coreMessage, .text = "core failed"}, SnackbarVariant::error, "core failed"},
        {"en",
         {.kind = VpnNotice::Kind::splitTunnelIssue, .information = true, .text = "Apps skipped", .apps = {"d.app", "e.app"}},
         SnackbarVariant::info,
         "Apps skipped\nAffected apps: d.app, e.app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        clock.advance(60'000);
        appLocalizationsQml()->setLocale(QString::fromLatin1(c.language));
        presenter.vpnNotice(c.notice);
        EXPECT_TRUE(line.visible());
        EXPECT_EQ(line.variant(), c.variant);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(line.text(), c.text);
        } else {
            // With no catalogue, vpnNoticeText falls back to English. The first comparison ties
            // the line to the current catalogue, and the second proves that this catalogue really
            // translates the notice.
            EXPECT_EQ(line.text(), vpnNoticeText(c.notice, &appLocalizationsQml()->catalogue()));
            EXPECT_NE(line.text(), vpnNoticeText(c.notice, nullptr));
        }
    }
    // The clock has not moved since the last notice, so it is this call that takes the line down
    // and not its timeout.
    presenter.vpnNoticesResolved();
    EXPECT_FALSE(line.visible());
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}

// The desktop's proxy left to the person: the reason and the address in the person's language; a
// desktop that names itself is named, one that does not is never called "(unknown)".
TEST(NoticeTexts, TheSystemProxyNoticeIsWordedByItsReason) {
    // These catalogues are looked up directly, so this test never touches the shared language and
    // has nothing to restore. The local variables own them, and the calls below only borrow the
    // pointers.
    const auto arabic = lookupAppLocalizations(QStringView(u"ar"));
    const auto english = lookupAppLocalizations(QStringView(u"en"));
    // Only the reason, the desktop and the tool vary. Port 2080 and the native text stay fixed, so
    // a result containing "native English words" shows that the presenter's own wording was not
    // used.
    const auto notice = [](const char* reason, const char* desktop, const char* tool) {
        return VpnNotice{.kind = VpnNotice::Kind::systemProxyNotSet, .information = true, .text = "native English words",
                         .proxyReason = reason, .proxyDesktop = desktop, .proxyTool = tool, .proxyPort = 2080};
    };
    struct Case {
        VpnNotice notice;
        QString arabicText;
        QString englishText;
    };
    // The first English text is spelled out in full to pin the wording and the places of the
    // desktop and the port. The second case has the same reason but an empty desktop name, which
    // selects the unnamed wording. The "notSet" text takes only the port, although a desktop is
    // given.
    const std::vector<Case> cases = {
        {notice("unsupportedDesktop", "LXQt", ""), arabic->systemProxyUnsupportedDesktop("LXQt", "2080"),
         "The system proxy cannot be set automatically on this desktop (LXQt). Set the HTTP and SOCKS proxy to 127.0.0.1 port 2080 in "
         "your system settings."},
        {notice("unsupportedDesktop", "", ""), arabic->systemProxyUnnamedDesktop("2080"), english->systemProxyUnnamedDesktop("2080")},
        {notice("toolMissing", "GNOME", "gsettings"), arabic->systemProxyToolMissing("gsettings", "2080"),
         english->systemProxyToolMissing("gsettings", "2080")},
        {notice("notSet", "GNOME", ""), arabic->systemProxyNotSet("2080"), english->systemProxyNotSet("2080")},
        // A native side that gives no reason keeps its own words.
        {notice("", "", ""), "native English words", "native English words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice.proxyReason.toStdString());
        EXPECT_EQ(vpnNoticeText(c.notice, arabic.get()), c.arabicText);
        EXPECT_EQ(vpnNoticeText(c.notice, english.get()), c.englishText);
        EXPECT_FALSE(vpnNoticeText(c.notice, english.get()).contains(QStringLiteral("unknown")));
    }
    // The comparisons above would still hold if the Arabic entry dropped its argument, because
    // both sides would lack it. This one makes sure that the port reaches the reader.
    EXPECT_TRUE(arabic->systemProxyUnnamedDesktop("2080").contains(QStringLiteral("2080")));
}

// Proxy mode without the automatic system proxy: the window's dialog gives the local proxy's
// address in the user's language; without a window nothing is shown.
TEST(NoticePresenter, TheManualProxyAddressOpensAsADialogInTheUsersLanguage) {
    // Stands in for the window: it keeps a copy of each request and answers at once, so the
    // presenter's task can finish without anybody pressing a button. The window flag decides what
    // hasContext() reports.
    class RecordedDialogs final : public DialogService {
    public:
        bool window = true;
        std::vector<PremiumDialogRequest> shown;
        bool hasContext() const override { return window; }
        Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
            shown.push_back(request);
            co_return 0;
        }
    } dialogs;
    FakeClock clock;
    SnackbarService line(clock);
    // The presenter receives a function that returns the dialog service, not the service itself.
    // It captures the address of dialogs, which is declared earlier and therefore outlives the
    // presenter.
    NoticePresenter presenter(&line, [&dialogs] { return &dialogs; });
    appLocalizationsQml()->setLocale(QStringLiteral("ja"));
    qn::test::runTask(presenter.proxyNeedsManualConfiguration(10085));
    // This has to be an ASSERT, because the checks below index shown[0] and would read past the
    // end of an empty list.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const AppLocalizations& ja = appLocalizationsQml()->catalogue();
    EXPECT_EQ(dialogs.shown[0].title, ja.proxyManualConfigTitle());
    EXPECT_NE(dialogs.shown[0].title, "Manual Configuration Required");
    EXPECT_TRUE(dialogs.shown[0].message.contains("127.0.0.1:10085")) << dialogs.shown[0].message.toStdString();
    EXPECT_FALSE(line.visible());

    // With hasContext() false the task must still run to its end but make no request, so the count
    // stays at the one dialog from before.
    dialogs.window = false;
    qn::test::runTask(presenter.proxyNeedsManualConfiguration(10085));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}

TEST(NoticePresenter, TheSystemProxyAdviceIsToldOnceASessionAsInformationAndOutlivesTheTunnelComingUp) {
    FakeClock clock;
    SnackbarService line(clock);
    NoticePresenter presenter(&line);
    const QString advice = QStringLiteral("The system proxy cannot be set automatically on this desktop (X). Set it by hand.");
    // The notice has no proxyReason, so its own text is what the line shows. The information flag
    // makes it an info line, and durationMs gives it 8 seconds.
    const VpnNotice notice{.kind = VpnNotice::Kind::systemProxyNotSet, .information = true, .durationMs = 8000, .text = advice};
    presenter.vpnNotice(notice);
    EXPECT_TRUE(line.visible());
    EXPECT_EQ(line.variant(), SnackbarVariant::info);
    EXPECT_EQ(line.text(), advice);
    // Unlike other notices, this advice stays up when the tunnel is resolved, as it still applies
    // while the tunnel runs.
    presenter.vpnNoticesResolved();
    EXPECT_TRUE(line.visible());

    // Every reconnect of the session reports it again: the line stays quiet.
    clock.advance(60'000);
    // 60,000 ms is well past the notice's 8,000 ms, so the line has gone by itself. Any line seen
    // in the loop below would therefore be a new one.
    EXPECT_FALSE(line.visible());
    for (int i = 0; i < 3; ++i) {
        presenter.vpnNotice(notice);
        EXPECT_FALSE(line.visible());
    }
    // Other notices still come and go.
    presenter.vpnNotice({.kind = VpnNotice::Kind::coreMessage, .text = "core failed"});
    // Only the repeated advice is held back, not the line as a whole: a different kind still
    // appears, and vpnNoticesResolved() clears it as usual.
    EXPECT_EQ(line.text(), "core failed");
    presenter.vpnNoticesResolved();
    EXPECT_FALSE(line.visible());
}

// The account state's notices: the package change under the node on the message line, and the
// missing network as the settings-titled error dialog, both in the user's language.
TEST(NoticePresenter, TheAccountStatesNoticesAreWordedInTheUsersLanguage) {
    class RecordedDialogs final : public DialogService {
    public:
        std::vector<PremiumDialogRequest> shown;
        bool hasContext() const override { return true; }
        Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
            shown.push_back(request);
            co_return 1;
        }
    } dialogs;
    FakeClock clock;
    SnackbarService line(clock);
    NoticePresenter presenter(&line, [&dialogs] { return &dialogs; });
    // The calls go through the AccountNotices interface that the presenter implements, the view
    // the account state has of it.
    AccountNotices& notices = presenter;

    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    // The flag says whether auto-select took over after the package change: true gives the
    // sentence below, false gives the text for a failed selection.
    notices.productChangedNodeReselected(true);
    EXPECT_EQ(line.text(), "Your subscription changed. Auto-select has been enabled.");
    EXPECT_EQ(line.variant(), SnackbarVariant::info);
    clock.advance(60'000);
    notices.productChangedNodeReselected(false);
    EXPECT_EQ(line.text(), appLocalizationsQml()->catalogue().productChangedSelectServerFailed());
    // Guards against the failure being worded like productChangedSelectServer, a neighbouring
    // entry in the catalogue.
    EXPECT_NE(line.text(), appLocalizationsQml()->catalogue().productChangedSelectServer());

    appLocalizationsQml()->setLocale(QStringLiteral("ru"));
    // This notice is a task, because it opens a dialog and waits for its answer. The two above
    // return at once after setting the line.
    qn::test::runTask(notices.networkUnavailable());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const AppLocalizations& ru = appLocalizationsQml()->catalogue();
    EXPECT_EQ(dialogs.shown[0].type, PremiumDialogType::error);
    // Says what is wrong and what to do, all in the user's language; no promise of a jump to settings.
    EXPECT_EQ(dialogs.shown[0].title, ru.networkUnavailableTitle());
    EXPECT_EQ(dialogs.shown[0].message, ru.networkUnavailableMessage());
    // Four or more Latin letters in a row are taken as a word left in English, while short
    // abbreviations of up to three letters pass. The product's name would match, so it is removed
    // from the text before the search.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{4,}"));
    QString words = dialogs.shown[0].message;
    words.remove(QStringLiteral("QuorbixNet")).remove(QStringLiteral("Wi-Fi"));
    EXPECT_FALSE(latin.match(words).hasMatch()) << dialogs.shown[0].message.toStdString();
    ASSERT_EQ(dialogs.shown[0].actions.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].actions[0].label, ru.ok());
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}

// The sync's notices: its stopped uploads and the push-service warning with the rules' domains,
// as error lines in the user's language.
TEST(NoticePresenter, TheSyncsNoticesAreErrorLinesInTheUsersLanguage) {
    FakeClock clock;
    SnackbarService line(clock);
    NoticePresenter presenter(&line);
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    presenter.settingsUploadStopped();
    EXPECT_TRUE(line.visible());
    EXPECT_EQ(line.variant(), SnackbarVariant::error);
    EXPECT_EQ(line.text(), "Your account keeps refusing this device's settings, so they were not synced. They stay saved here; try "
                           "Upload in Sync Settings.");
    clock.advance(60'000);
    // The domains appear in the order given, joined by a comma and a space, inside the sentence's
    // brackets.
    presenter.syncedRulesShadowPushDomains({QStringLiteral("push.example"), QStringLiteral("courier.push.example")});
    EXPECT_EQ(line.variant(), SnackbarVariant::error);
    EXPECT_EQ(line.text(), "Synced domain rules (push.example, courier.push.example) may block Apple Push Notifications (APNs), "
                           "especially in China.");
    clock.advance(60'000);
    appLocalizationsQml()->setLocale(QStringLiteral("ko"));
    presenter.settingsUploadStopped();
    EXPECT_EQ(line.text(), appLocalizationsQml()->catalogue().syncSettingsUploadStopped());
    // The Korean text must not open like the English one. Without this, an untranslated entry
    // would satisfy the comparison above.
    EXPECT_FALSE(line.text().startsWith(QLatin1String("Your account")));
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}
