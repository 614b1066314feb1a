/*
 * Supplies two-colour plates as shared constants, plus a card's fill and border by brightness.
 * Each plate is built on its first call and returned by reference, so repeated calls cost no new
 * colours.
 */
#include "theme/server_group_colors.h"

namespace qn::ServerGroupColors {

namespace {
// Values are 0xAARRGGBB; fromRgba keeps the alpha byte, which QColor's plain QRgb constructor
// would ignore.
Plate plate(QRgb start, QRgb end) { return {QColor::fromRgba(start), QColor::fromRgba(end)}; }
} // namespace

// The static local keeps the returned reference valid after the call, and C++ initialises it once
// even with concurrent first callers.
const Plate& primaryBlue() { static const Plate p = plate(0xFF2196F3u, 0xFF1565C0u); return p; }
const Plate& gold() { static const Plate p = plate(0xFFFFC107u, 0xFFFF8F00u); return p; }
const Plate& purple() { static const Plate p = plate(0xFF9C27B0u, 0xFF6A1B9Au); return p; }
const Plate& cyan() { static const Plate p = plate(0xFF00BCD4u, 0xFF00838Fu); return p; }
const Plate& green() { static const Plate p = plate(0xFF4CAF50u, 0xFF2E7D32u); return p; }
const Plate& lightBlue() { static const Plate p = plate(0xFF03A9F4u, 0xFF0277BDu); return p; }
const Plate& deepPurple() { static const Plate p = plate(0xFF673AB7u, 0xFF4527A0u); return p; }
const Plate& blueGrey() { static const Plate p = plate(0xFF607D8Bu, 0xFF37474Fu); return p; }
const Plate& deepOrange() { static const Plate p = plate(0xFFFF5722u, 0xFFD84315u); return p; }
const Plate& pink() { static const Plate p = plate(0xFFE91E63u, 0xFFAD1457u); return p; }
const Plate& grey() { static const Plate p = plate(0xFF9E9E9Eu, 0xFF616161u); return p; }
const Plate& brightCyan() { static const Plate p = plate(0xFF18FFFFu, 0xFF00B8D4u); return p; }

QColor cardFill(bool dark) { return QColor::fromRgba(dark ? 0xFF1A2236u : 0xFFFCFDFEu); }
// The dark border's alpha 0x33 is 51/255, or 20 %, so what lies beneath shows through; the light
// one is opaque.
QColor cardBorder(bool dark) { return QColor::fromRgba(dark ? 0x3378909Cu : 0xFFDCE3EDu); }

} // namespace qn::ServerGroupColors
