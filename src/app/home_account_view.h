#pragma once
// The home screen as the application state's account operations see it: mounted while the home
// route is shown, texts in the user's language, the snackbar, and the way back to sign-in.
#include "app/navigator.h"
#include "services/account/app_state_types.h"

#include <QPointer>
#include <QString>
#include <map>
#include <memory>

namespace qn {


class HomeAccountView final : public AppStateView {
public:
    explicit HomeAccountView(Navigator& navigator) : _navigator(&navigator) {}
    bool isMounted() const override;
    const AppLocalizations* l10n() const override;
    void showError(const QString& text, qint64 durationMs) override;
    void showInfo(const QString& text, qint64 durationMs) override;
    void showSuccess(const QString& text, qint64 durationMs) override;
    void navigateToLogin() override;

private:
    // The account state may hold this view past the views' end.
    QPointer<Navigator> _navigator;
    mutable std::map<QString, std::unique_ptr<AppLocalizations>> _texts;
};

} // namespace qn
