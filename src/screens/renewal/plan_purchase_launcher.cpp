/*
 * Hands the chosen page its arguments through the shared pages.arguments slot and then pushes the
 * route, so the slot has to be filled before push(). The session counters are sampled before the
 * first suspension, and the check built from them is used after the credential read, given to the
 * opened page and asked again once that page closes. The order of the tests decides the answer: a
 * departed owner comes before an ended session, then a store that is temporarily unavailable, then
 * empty credentials.
 */
#include "screens/renewal/plan_purchase_launcher.h"

#include "app/navigator.h"
#include "core/log/log.h"
#include "services/account/account_credentials.h"
#include "storage/auth_session_generation.h"

#include <QPointer>

namespace qn {

Task<PlanPurchaseLaunchResult> openPlanPurchaseFlow(Navigator* navigator, PagesServices pages, std::function<bool()> isOwnerActive,
                                                    std::optional<bool> useInAppPurchase) {
    // The navigator can be destroyed while this coroutine is suspended, so it is held weakly and
    // tested after the read.
    const QPointer<Navigator> nav(navigator);
    const bool inApp = useInAppPurchase.value_or(false);  // no store on this platform
    // Both counters are read before the first co_await; read later, a session that ended during
    // the wait would look unchanged.
    const quint64 generation = AuthSessionGeneration::current();
    const quint64 endCount = AuthSessionGeneration::endCount();
    std::function<bool()> unchanged = [generation, endCount] {
        return AuthSessionGeneration::current() == generation && AuthSessionGeneration::endCount() == endCount &&
               !AuthSessionGeneration::teardownPending();
    };
    AccountCredentials credentials;
    bool unavailable = false;
    try {
        AccountCredentials read = co_await pages.accountApi.credentials->requireCredentials();
        credentials = std::move(read);
    } catch (const std::exception& e) {
        // The error is only recorded, so the owner and session tests still come first. Any other
        // error text leaves the credentials empty and ends as missingCredentials.
        unavailable = QString::fromUtf8(e.what()) == QLatin1String(AccountCredentialSource::kTemporarilyUnavailable);
    }
    if (!nav || (isOwnerActive && !isOwnerActive())) {
        log::info(QStringLiteral("Plan purchase flow: owner screen left - not opening"));
        co_return PlanPurchaseLaunchResult::cancelled;
    }
    if (!unchanged()) {
        log::info(QStringLiteral("Plan purchase flow: session ended during the read - not opening"));
        co_return PlanPurchaseLaunchResult::sessionEnded;
    }
    if (unavailable) {
        log::info(QStringLiteral("Plan purchase flow: credential store temporarily unavailable - not opening"));
        co_return PlanPurchaseLaunchResult::credentialsUnavailable;
    }
    if (credentials.email.isEmpty() || credentials.password.isEmpty()) {
        log::info(QStringLiteral("Plan purchase flow: no stored credentials - not opening"));
        co_return PlanPurchaseLaunchResult::missingCredentials;
    }
    if (inApp) {
        log::info(QStringLiteral("Plan purchase flow: opening in-app purchase page"));
        AppleIapArguments args;
        args.email = credentials.email;
        args.password = credentials.password;
        args.renewalMode = true;
        args.returnToCaller = true;
        args.sessionUnchanged = unchanged;
        args.sessionEndCount = endCount;
        pages.arguments->appleIap = std::move(args);
        const std::optional<QVariant> closed = co_await nav->push(Navigator::Route::AppleIap);
        // A page closed without a value, or with one that is not a string, gives an empty result,
        // which counts as opened while the session holds.
        const QString result = closed && closed->typeId() == QMetaType::QString ? closed->toString() : QString();
        if (result == QLatin1String("sessionEnded") || !unchanged()) co_return PlanPurchaseLaunchResult::sessionEnded;
        co_return result == QLatin1String("purchaseVerified") ? PlanPurchaseLaunchResult::purchaseVerified : PlanPurchaseLaunchResult::opened;
    }
    log::info(QStringLiteral("Plan purchase flow: opening web renewal page"));
    PlanPurchaseArguments args;
    args.email = credentials.email;
    args.password = credentials.password;
    args.sessionUnchanged = unchanged;
    args.sessionEndCount = endCount;
    pages.arguments->purchase = std::move(args);
    const std::optional<QVariant> closed = co_await nav->push(Navigator::Route::Renewal);
    const QString result = closed ? closed->toString() : QString();
    // The renewal page signs the account out before it closes with this result, so testing the
    // session first could report sessionEnded instead.
    if (result == QLatin1String("invalidCredentials")) co_return PlanPurchaseLaunchResult::invalidCredentials;
    if (result == QLatin1String("sessionEnded") || !unchanged()) co_return PlanPurchaseLaunchResult::sessionEnded;
    co_return PlanPurchaseLaunchResult::opened;
}

} // namespace qn
