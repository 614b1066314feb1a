/*
 * Adapts the navigator, the text catalogues and the shared snackbar to the interface the account
 * operations talk to; once the navigator is destroyed its guarded pointer reads null, so the view
 * reports itself unmounted and going to sign-in does nothing.
 */
#include "app/home_account_view.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "app_localizations_qml.h"
#include "app/navigator.h"
#include "services/ui/snackbar_service.h"

namespace qn {

bool HomeAccountView::isMounted() const { return _navigator && _navigator->current() == Navigator::Route::Home; }

const AppLocalizations* HomeAccountView::l10n() const {
    // One catalogue per language, kept while the view lives: a text read before a language switch
    // stays valid.
    const QString locale = appLocalizationsQml()->localeName();
    // The lookup adds an empty slot for a new locale, and later calls for that locale return the
    // same catalogue.
    std::unique_ptr<AppLocalizations>& texts = _texts[locale];
    if (!texts) texts = lookupAppLocalizations(QStringView(locale));
    return texts.get();
}

void HomeAccountView::showError(const QString& text, qint64 durationMs) { SnackbarService::instance().showError(text, durationMs); }
void HomeAccountView::showInfo(const QString& text, qint64 durationMs) { SnackbarService::instance().showInfo(text, durationMs); }
void HomeAccountView::showSuccess(const QString& text, qint64 durationMs) { SnackbarService::instance().showSuccess(text, durationMs); }
void HomeAccountView::navigateToLogin() {
    if (_navigator) _navigator->resetTo(Navigator::Route::Login);
}

} // namespace qn
