#pragma once
// Colours of the grouped server list: the group cards of both themes and the two-colour plates
// behind each group's icon. Each plate is one constant object, so groups that share a colour pair
// share the object (and the decoration built from it).
#include <QColor>

namespace qn::ServerGroupColors {

struct Plate {
    QColor start;  // top left of the gradient; also the shadow's colour
    QColor end;    // bottom right
};

const Plate& primaryBlue();
const Plate& gold();
const Plate& purple();
const Plate& cyan();
const Plate& green();
const Plate& lightBlue();
const Plate& deepPurple();
const Plate& blueGrey();
const Plate& deepOrange();
const Plate& pink();
const Plate& grey();
const Plate& brightCyan();

// The group card: a dark navy fill with a faint blue-grey border, or an almost white fill with a
// light grey-blue border.
QColor cardFill(bool dark);
QColor cardBorder(bool dark);

} // namespace qn::ServerGroupColors
