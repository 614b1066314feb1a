#pragma once
#include <QImage>
#include <QStringList>

class QQuickWindow;

namespace qn::preview {

// Every text the window shows, measured on the picture it drew: the text's colour (with the
// opacity it is drawn at) against the colour most of its box shows behind it; a text something
// drawn later covers is not measured. Returns one line per text under WCAG AA (4.5:1; 3:1 for
// large text and for symbols standing in for icons), and per text that is shown (visible, in view,
// not faded to nothing) but drawn too faint to be seen at all.
QStringList drawnContrastProblems(QQuickWindow* window, const QImage& drawn);

} // namespace qn::preview
