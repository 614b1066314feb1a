#pragma once
// Two-letter country codes from node records, panel words and node names; "UN" means none.
#include "models/products/product_models.h"

#include <QString>
#include <optional>

namespace qn {

class AppLocalizations;

QString getCountryCodeFromNode(const ProductNode& node);
QString getCountryCodeFromNode(const UserClassicVmessProduct& node);
QString getCountryCodeFromNode(const NewSystemProduct& node);
QString getCountryCodeFromString(const QString& word);
QString getCountryCodeFromNodeName(const QString& name);
bool _isValidCountryCode(const QString& code);
std::optional<QString> _convertToValidCountryCode(const QString& code);
bool _hasExcludedPrefix(const QString& upperName);
QString _extractCountryCodeFromExcludedName(const QString& upperName);
// The catalogue's name of the country; the upper-cased code itself when it has none.
QString getLocalizedCountryName(const QString& code, const AppLocalizations& l10n);
// The code of a classic node's region; empty for `global` and `unknown`.
QString countryCodeOfRegion(Country region);

// Region of a classic node from its name; never `kr` or `unknown`.
Country getCountryFromName(const QString& name);

} // namespace qn
