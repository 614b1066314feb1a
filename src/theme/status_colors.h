#pragma once
// Status badge and priority chip colours of the account pages (tickets and invoices).
#include <QColor>
#include <QString>

namespace qn::StatusColors {

// A status word's base colour; anything unknown is blue-grey.
QColor base(const QString& status);
// High deep orange, medium purple, anything else green.
QColor priority(const QString& priority);

} // namespace qn::StatusColors
