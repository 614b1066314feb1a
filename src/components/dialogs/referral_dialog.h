#pragma once
// The signed-in user's referral programme: the referral link with copy and share, the commission
// rate, the earned balance and visitors, and a withdrawal request of the balance. Opened from the
// home screen's referral banner; it shows the information fetched when it opened and is not
// refreshed while open.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#endif
#include "services/account/affiliate_service.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace qn {

class DialogService;
class LoadingOverlay;
class Navigator;
class PreferencesBackend;
class SafeStorageService;
class SecureStorageService;
class SnackbarService;

class ReferralDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, reached through ViewContext")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString referralUrl READ referralUrl NOTIFY changed)
    // The commission rate as the server wrote it; empty without one.
    Q_PROPERTY(QString earningPercentage READ earningPercentage NOTIFY changed)
    Q_PROPERTY(bool hasStats READ hasStats NOTIFY changed)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(QString visitorsText READ visitorsText NOTIFY changed)
    // The withdrawal button shows while there is a balance; it acts once the minimum is reached.
    Q_PROPERTY(bool withdrawalShown READ withdrawalShown NOTIFY changed)
    Q_PROPERTY(bool withdrawalEnabled READ withdrawalEnabled NOTIFY changed)

public:
    static constexpr qint64 kMinimumToastMs = 3000;

    // One per root, owned by the ViewContext; instance() is the root's and fails loudly without one.
    explicit ReferralDialog(QObject* parent);
    static ReferralDialog* instance();

    // The views' context hands them; unset dialogs and overlay: the window's.
    struct Services {
        AffiliateService* affiliate = nullptr;
        // The e-mail of the stored credential pair.
        std::function<Task<std::optional<QString>>()> credentialEmail;
        SafeStorageService* storage = nullptr;
        PreferencesBackend* preferences = nullptr;
        SnackbarService* snackbar = nullptr;
        DialogService* dialogs = nullptr;
        Navigator* navigator = nullptr;
        LoadingOverlay* overlay = nullptr;
        // Hands the text to the desktop to share; false when nothing could take it.
        std::function<bool(const QString& text, const QString& subject)> share;
    };
    void setServices(Services services) { _services = std::move(services); }
    // The e-mail of the keyring's credential pair (what the views' context hands as credentialEmail).
    static Task<std::optional<QString>> keyringEmail(SecureStorageService* secure);

    // Loads the information and, while the calling screen still shows, opens the dialog; completes
    // when it has closed or the attempt ended with a message.
    Task<> show();
    Q_INVOKABLE void openDialog();
    // Opens the dialog on information already fetched for the address.
    void present(QString email, AffiliateInfo info);
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void shareLink();
    // The tap on the withdrawal button: the flow when the minimum is reached, else the minimum.
    Q_INVOKABLE void requestWithdrawal();
    Q_INVOKABLE void close();

    bool isOpen() const { return _open; }
    QString referralUrl() const { return _info ? _info->referralUrl : QString(); }
    QString earningPercentage() const;
    bool hasStats() const { return _info && _info->stats; }
    QString balanceText() const;
    QString visitorsText() const;
    bool withdrawalShown() const;
    bool withdrawalEnabled() const;

    Task<std::optional<QString>> resolveUserEmail();
    static QString formatCurrencyAmount(const AffiliateStats& stats, const QString& amount);
    static double parseBalance(const QString& amount);
    // The error's text less its first "Exception: " when it carries one, else the fallback.
    static QString messageOf(std::exception_ptr error, const QString& fallback);

signals:
    void changed();

private:
    Task<> _handleWithdrawalRequest(quint64 session, QString email, AffiliateInfo info);
    double minimum() const;
    bool stillShown(quint64 session) const { return _open && session == _session; }
    Navigator& navigator() const;
    SnackbarService* snackbar() const;
    LoadingOverlay& overlay() const;

    Services _services;
    bool _open = false;
    quint64 _session = 0;
    QString _email;
    std::optional<AffiliateInfo> _info;
    std::optional<Completer<bool>> _closed;
    bool _withdrawing = false;
};

} // namespace qn
