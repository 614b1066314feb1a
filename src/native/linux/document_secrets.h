#pragma once
// The secrets the application put into a core document (node passwords and user ids, keys, the
// controller's secret), found by where they stand rather than by how they look, so that the core's
// words about them can be masked whatever their shape before they leave the native side.
#include "core/json/json.h"

#include <QString>
#include <QStringList>

namespace qn::native::linux_host {

// Every secret value of the document, longest first, each once.
QStringList documentSecrets(const Json& document);

// The text with every one of the secrets replaced by "[redacted]".
QString redactSecrets(QString text, const QStringList& secrets);

} // namespace qn::native::linux_host
