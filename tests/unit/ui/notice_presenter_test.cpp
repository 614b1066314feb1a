// Typed notices of the services become the message line in the user's language.
#include "app/l10n_qml.h"
#include "app/notice_presenter.h"
#include "app/notice_texts.h"
#include "core/time/clock.h"
#include "services/ui/snackbar_service.h"

#include <gtest/gtest.h>

using namespace qn;

TEST(NoticePresenter, AReservedSharingPortIsAnErrorLineInTheUsersLanguage) {
    FakeClock clock;
    SnackbarService line(&clock);
    NoticePresenter presenter(&line);
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    presenter.networkSharingPortReserved(9095);
    EXPECT_TRUE(line.visible());
    EXPECT_EQ(line.variant(), SnackbarVariant::error);
    EXPECT_EQ(line.text(), "Network sharing was disabled: port 9095 is reserved for internal VPN services. Choose a "
                           "different port to re-enable it.");

    clock.advance(60'000);
    appLocalizationsQml()->setLocale(QStringLiteral("ar"));
    presenter.networkSharingPortReserved(9096);
    EXPECT_EQ(line.text(), appLocalizationsQml()->catalogue().networkSharingPortDisabledError(QStringLiteral("9096")));
    EXPECT_FALSE(line.text().startsWith(QLatin1String("Network sharing")));
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}

TEST(NoticePresenter, TheTunnelsNoticesAreWordedInTheUsersLanguageAndClearedWhenItComesUp) {
    FakeClock clock;
    SnackbarService line(&clock);
    NoticePresenter presenter(&line);
    struct Case {
        const char* language;
        VpnNotice notice;
        SnackbarVariant variant;
        QString text;  // empty: the catalogue's text, checked to differ from English
    };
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
            EXPECT_EQ(line.text(), vpnNoticeText(c.notice, &appLocalizationsQml()->catalogue()));
            EXPECT_NE(line.text(), vpnNoticeText(c.notice, nullptr));
        }
    }
    presenter.vpnNoticesResolved();
    EXPECT_FALSE(line.visible());
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}
