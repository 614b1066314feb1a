// Typed notices of the services become the message line in the user's language.
#include "app/l10n_qml.h"
#include "app/notice_presenter.h"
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
