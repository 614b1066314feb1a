#pragma once
// The name a package is shown by: its own, or the catalogue's words for a package that has none (the
// package conversion stores such a package under the name "Unknown Package").
#include "app_localizations.h"

#include <QString>
#include <optional>

namespace qn {

QString shownPackageName(const std::optional<QString>& name, const AppLocalizations& texts);

} // namespace qn
