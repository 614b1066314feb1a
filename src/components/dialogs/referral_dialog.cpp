/*
 * Finds the user's e-mail, fetches the referral information for it and holds the result while the
 * dialog is open. show() drives this: it looks the address up in three places in turn, asks the
 * affiliate service, and hands both to present(), then waits on a completer that close()
 * completes. QML reads the state through getters that changed() refreshes. A session number moves
 * on at each opening and closing, so a withdrawal that is still running can tell whether the
 * dialog it began in is still there. A withdrawal works on its own copies of the address and
 * information.
 */
#include "components/dialogs/referral_dialog.h"
#include "app/view_context.h"

#include "app/l10n_qml.h"
#include "app/root_view.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/preferences_backend.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "widgets/loading_overlay.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>

namespace qn {

namespace {
const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

// Tests ASCII letters only, which is what decides the blank in formatCurrencyAmount: "kr" has one,
// "€" has none.
bool hasLatinLetter(const QString& text) {
    for (const QChar c : text)
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
    return false;
}

// An empty string counts as missing, so resolveUserEmail goes on to its next source instead of
// stopping at a blank address.
std::optional<QString> nonEmpty(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

// Stands in for an unset credentialEmail, giving both branches of the choice in resolveUserEmail
// the same task type.
Task<std::optional<QString>> noEmail() { co_return std::nullopt; }

} // namespace

// Gives nothing without a storage service or an "email" entry. An exception from the read passes
// to the awaiting caller; resolveUserEmail logs it and tries its next source.
Task<std::optional<QString>> ReferralDialog::keyringEmail(SecureStorageService* secure) {
    if (!secure) co_return std::nullopt;
    const auto credentials = co_await secure->getCredentials();
    const auto it = credentials.find(QStringLiteral("email"));
    if (it == credentials.end()) co_return std::nullopt;
    co_return it->second;
}

namespace {

// The desktop has no share sheet: the link goes to the user's mail composer.
bool shareThroughMail(const QString& text, const QString& subject) {
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    // QUrlQuery expects values already encoded. Without this an "&" in the shared link would end
    // the body and begin another mail parameter; encoded as "%26" it stays part of the text.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(text)));
    url.setQuery(query);
    return QDesktopServices::openUrl(url);
}
} // namespace

ReferralDialog::ReferralDialog(QObject* parent) : QObject(parent) {}

ReferralDialog* ReferralDialog::instance() { return &ViewContext::instance().referralDialog(); }


Navigator& ReferralDialog::navigator() const {
    return _services.navigator ? *_services.navigator : RootView::instance()->navigator();
}

SnackbarService* ReferralDialog::snackbar() const {
    return _services.snackbar;
}

LoadingOverlay& ReferralDialog::overlay() const {
    return _services.overlay ? *_services.overlay : *LoadingOverlay::instance();
}

// QML cannot await a task, so the flow is started detached under a name.
void ReferralDialog::openDialog() { spawn(QStringLiteral("ReferralDialog.show"), show()); }

// Only a text containing "Exception:" is shown to the user; other errors get the fallback.
// "Exception: Link expired" becomes "Link expired", the 11 removed characters being the marker
// with its blank. The status check has to follow the removal, because it looks at the start of the
// text: "Exception: Server returned status code 500" gives the fallback.
QString ReferralDialog::messageOf(std::exception_ptr error, const QString& fallback) {
    QString text = describeException(error);
    if (!text.contains(QLatin1String("Exception:"))) return fallback;
    const qsizetype at = text.indexOf(QLatin1String("Exception: "));
    if (at >= 0) text.remove(at, 11);
    // A bare HTTP status tells a person nothing: the dialog's own words instead.
    if (text.startsWith(QLatin1String("Server returned status code"))) return fallback;
    return text;
}

// Tries the credential pair, then the key-value storage, then the preferences, and returns the
// first address that is not empty. Each source has its own try block, so an unreadable one is
// logged and the next is still asked. Nothing is returned when all three fail or are unset.
Task<std::optional<QString>> ReferralDialog::resolveUserEmail() {
    try {
        Task<std::optional<QString>> read = _services.credentialEmail ? _services.credentialEmail() : noEmail();
        const std::optional<QString> stored = co_await std::move(read);
        if (const auto email = nonEmpty(stored)) co_return email;
    } catch (...) {
        log::info(QStringLiteral("[ReferralDialog] stored credentials unreadable: ") + describeException(std::current_exception()));
    }
    try {
        SafeStorageService* storage = _services.storage;
        if (storage) {
            const std::optional<Json> value = storage->read(QStringLiteral("email"), QStringLiteral("ReferralDialog._resolveUserEmail"));
            // The stored value is JSON and may be of another type; anything but a string is passed
            // over as if absent.
            if (value && value->is_string())
                if (const auto email = nonEmpty(toQString(value->get<std::string>()))) co_return email;
        }
    } catch (...) {
        log::info(QStringLiteral("[ReferralDialog] key-value e-mail unreadable: ") + describeException(std::current_exception()));
    }
    try {
        PreferencesBackend* preferences = _services.preferences;
        if (preferences) {
            // Reached only when both earlier sources gave no address, so the preferences are not
            // opened otherwise. A null handle counts as no value.
            const std::shared_ptr<PreferencesHandle> handle = co_await preferences->open(QStringLiteral("referral_email_legacy_load"));
            const std::optional<Json> value = handle ? handle->get(QStringLiteral("email")) : std::nullopt;
            if (value && value->is_string())
                if (const auto email = nonEmpty(toQString(value->get<std::string>()))) co_return email;
        }
    } catch (...) {
        log::info(QStringLiteral("[ReferralDialog] preference e-mail unreadable: ") + describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

Task<> ReferralDialog::show() {
    // Remembered before the first await, since the user can move to another screen while the
    // information loads.
    const Navigator::Route caller = navigator().current();
    overlay().show(texts().loadingReferralInfo());
    std::optional<AffiliateInfo> info;
    QString email;
    std::exception_ptr failure;
    try {
        const std::optional<QString> resolved = co_await resolveUserEmail();
        if (resolved) {
            email = *resolved;
            // Thrown inside the try block so that a missing service ends like a failed request:
            // overlay hidden, error logged, message shown if the caller still shows.
            if (!_services.affiliate) throw std::runtime_error("no referral service");
            AffiliateInfo fetched = co_await _services.affiliate->getAffiliateInfo(email);
            info = std::move(fetched);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Placed after the try block so that success, failure and a missing address all take the
    // overlay down before anything else is shown.
    overlay().hide();
    const bool callerShown = navigator().current() == caller;
    if (failure) {
        log::info(QStringLiteral("Error showing referral dialog: ") + describeException(failure));
        if (callerShown && snackbar()) snackbar()->showError(messageOf(failure, texts().failedLoadReferral()));
        co_return;
    }
    if (!info) {
        if (snackbar()) snackbar()->showError(texts().failedLoadReferral());
        co_return;
    }
    // The user has left the calling screen, so the fetched information is dropped instead of
    // opening a dialog over another one.
    if (!callerShown) co_return;

    present(email, std::move(*info));
    // The future is taken before waiting because close() empties _closed; from then on only this
    // local still refers to the result.
    const auto whenClosed = _closed->future();
    const bool done = co_await whenClosed;
    Q_UNUSED(done);
}

// An open dialog is closed first, which completes the completer an earlier show() is waiting on;
// replacing it directly would leave that caller waiting. All fields are set before changed() so
// that the views read one consistent state.
void ReferralDialog::present(QString email, AffiliateInfo info) {
    if (_open) close();
    _closed = Completer<bool>();
    ++_session;
    _email = std::move(email);
    _info = std::move(info);
    _open = true;
    emit changed();
}

void ReferralDialog::close() {
    if (!_open) return;
    // Counts on closing as well as on opening. A withdrawal begun in session 1 sees 2 after
    // closing and 3 after reopening, so stillShown(1) stays false and its outcome does not touch
    // the new dialog.
    ++_session;
    _open = false;
    emit changed();
    if (!_closed) return;
    // The member is emptied before completion, so code that runs on completion can already call
    // present() and have its new completer kept.
    Completer<bool> closed = *_closed;
    _closed.reset();
    closed.complete(true);
}

QString ReferralDialog::earningPercentage() const {
    if (!_info || !_info->stats) return {};
    return _info->stats->earningPercentage.value_or(QString());
}

QString ReferralDialog::balanceText() const {
    if (!_info || !_info->stats) return {};
    return formatCurrencyAmount(*_info->stats, _info->stats->balance);
}

// Zero visitors reads "0"; the empty text is kept for missing statistics.
QString ReferralDialog::visitorsText() const {
    if (!_info || !_info->stats) return {};
    return QString::number(_info->stats->visitors);
}

// Needs _info with stats, which withdrawalEnabled and requestWithdrawal check through
// withdrawalShown first. Without a minimum from the server, 100 applies.
double ReferralDialog::minimum() const {
    const auto& stats = _info->stats;
    return parseBalance(stats->minimumPayoutAmount.value_or(QStringLiteral("100")));
}

bool ReferralDialog::withdrawalShown() const { return hasStats() && parseBalance(_info->stats->balance) > 0; }

// With a balance of "40" and a minimum of "50" the button is shown but not enabled, and a tap
// names the minimum. A balance equal to the minimum is enough.
bool ReferralDialog::withdrawalEnabled() const {
    return withdrawalShown() && parseBalance(_info->stats->balance) >= minimum();
}

void ReferralDialog::copyLink() {
    if (!_open || !_info) return;
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(_info->referralUrl);
    if (snackbar()) snackbar()->showSuccess(texts().linkCopied());
}

void ReferralDialog::shareLink() {
    if (!_open || !_info) return;
    const QString link = _info->referralUrl.trimmed();
    if (link.isEmpty()) {
        if (snackbar()) snackbar()->showError(texts().failedLoadReferral());
        return;
    }
    // The choice yields a copy of the function, and the const reference keeps that copy alive to
    // the end of the method.
    const auto& share = _services.share ? _services.share : std::function<bool(const QString&, const QString&)>(shareThroughMail);
    try {
        if (!share(link, texts().referralProgram())) log::info(QStringLiteral("Error sharing referral link: no application took it"));
    } catch (...) {
        log::info(QStringLiteral("Error sharing referral link: ") + describeException(std::current_exception()));
    }
}

void ReferralDialog::requestWithdrawal() {
    // withdrawalShown() also guarantees the statistics that the lines below dereference.
    if (!_open || !withdrawalShown() || _withdrawing) return;
    if (!withdrawalEnabled()) {
        const auto& stats = *_info->stats;
        // The server's own wording of the minimum is preferred. Without it the default becomes
        // "100.00", shown as "$100.00" when no currency is given either.
        const QString amount = stats.minimumPayoutAmount.value_or(QString::number(minimum(), 'f', 2));
        if (snackbar()) snackbar()->showInfo(texts().minimumPayoutAmount(formatCurrencyAmount(stats, amount)), kMinimumToastMs);
        return;
    }
    // Session, address and information go in by value, so closing or reopening the dialog during
    // the flow does not change what it works on.
    spawn(QStringLiteral("ReferralDialog.withdrawal"), _handleWithdrawalRequest(_session, _email, *_info));
}

// Asks for confirmation, submits, then reports. _withdrawing stays set across both waits and has
// to be cleared on every way out, or later taps would be ignored.
Task<> ReferralDialog::_handleWithdrawalRequest(quint64 session, QString email, AffiliateInfo info) {
    if (!info.stats) {
        if (snackbar()) snackbar()->showError(texts().withdrawalRequestFailed());
        co_return;
    }
    // One flow at a time: a second tap while one asks or submits does nothing.
    _withdrawing = true;
    QString amount = formatCurrencyAmount(*info.stats, info.stats->balance);
    if (amount.isEmpty()) amount = info.stats->balance;
    DialogService* dialogs = _services.dialogs ? _services.dialogs : DialogService::current();
    bool confirmed = false;
    try {
        confirmed = co_await DialogService::showPremiumConfirmation(dialogs, texts().cancel(), texts().confirm(),
                                                                    texts().withdrawalConfirmMessage(amount),
                                                                    texts().confirmWithdrawal());
    } catch (...) {
        log::info(QStringLiteral("Error requesting withdrawal: ") + describeException(std::current_exception()));
    }
    // An exception from the confirmation leaves confirmed false, so it ends here just like a
    // cancel and nothing is submitted.
    if (!confirmed) {
        _withdrawing = false;
        co_return;
    }
    overlay().show(texts().submittingWithdrawal());
    std::optional<bool> accepted;
    std::optional<QString> belowMinimum;
    std::exception_ptr failure;
    try {
        if (!_services.affiliate) throw std::runtime_error("no referral service");
        accepted = co_await _services.affiliate->requestWithdrawal(email);
    } catch (const WithdrawalBelowMinimumException& e) {
        belowMinimum = e.minimumPayoutAmount();
    } catch (...) {
        failure = std::current_exception();
    }
    overlay().hide();
    _withdrawing = false;
    SnackbarService* messages = snackbar();
    if (belowMinimum) {
        log::info(QStringLiteral("Withdrawal below minimum payout: ") + *belowMinimum);
        if (stillShown(session) && messages) messages->showError(texts().minimumPayoutAmount(*belowMinimum));
    } else if (failure) {
        log::info(QStringLiteral("Error requesting withdrawal: ") + describeException(failure));
        // Neither exception branch was taken, so the request returned and accepted holds a value.
        if (stillShown(session) && messages) messages->showError(messageOf(failure, texts().withdrawalRequestFailed()));
    } else if (*accepted) {
        // If the dialog was closed meanwhile, a success is neither announced nor allowed to close
        // a dialog opened since.
        if (stillShown(session)) {
            if (messages) messages->showSuccess(texts().withdrawalRequestSuccess());
            close();
        }
    } else if (stillShown(session) && messages) {
        messages->showError(texts().withdrawalRequestFailed());
    }
}

// Blanks around the number are ignored: " 12.50 " gives 12.5. Empty or unreadable text gives 0,
// which keeps the withdrawal button hidden for such a balance.
double ReferralDialog::parseBalance(const QString& amount) {
    bool ok = false;
    const double value = amount.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

// Uses the prefix first, then the currency code, then "$". Prefix "€" turns "5" into "€5", prefix
// "kr" gives "kr 5", and code "EUR" without a prefix gives "EUR 5". An amount that already begins
// with the prefix is returned unchanged, so it is not marked twice.
QString ReferralDialog::formatCurrencyAmount(const AffiliateStats& stats, const QString& rawAmount) {
    const QString amount = rawAmount.trimmed();
    if (amount.isEmpty()) return {};
    const QString prefix = stats.currencyPrefix.value_or(QString()).trimmed();
    if (!prefix.isEmpty()) {
        const QString spaced = hasLatinLetter(prefix) ? prefix + u' ' : prefix;
        if (amount.startsWith(prefix) || amount.startsWith(spaced)) return amount;
        return spaced + amount;
    }
    const QChar first = amount.front();
    // Without a prefix, an amount starting with anything but a digit, point or minus is taken to
    // carry its own currency sign: "£5" stays "£5".
    if (!first.isDigit() && first != u'.' && first != u'-') return amount;
    const QString code = stats.currencyCode.value_or(QString()).trimmed();
    if (!code.isEmpty()) {
        const QString spaced = code + u' ';
        if (amount.startsWith(code) || amount.startsWith(spaced)) return amount;
        return spaced + amount;
    }
    return QStringLiteral("$") + amount;
}

} // namespace qn
