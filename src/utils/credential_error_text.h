#pragma once
// Whether an error's text says the server refused the account's credentials (and not that the
// network failed). Sign-in and the product refresh judge by this one rule.
#include <QString>

namespace qn {

bool isCredentialErrorText(const QString& text);

} // namespace qn
