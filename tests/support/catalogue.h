#pragma once
// The catalogue of the language a test chose, worded as the screens word their texts.
#include "app/l10n_qml.h"
#include "app_localizations.h"

namespace qn::test {

inline const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

}  // namespace qn::test
