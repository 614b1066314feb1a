#pragma once
#include <QStringList>

class QQuickWindow;

namespace qn::preview {

// The finite animations and transitions of the window's views that are running now, one line each
// (its class and the object it moves). Animations that loop forever (spinners, running lines) are
// left out: they never end, and a picture of them is a picture of them at rest.
QStringList runningAnimations(QQuickWindow* window);

// Draws frames until no finite animation runs (two checks a frame apart agree), at most
// `timeoutMs`. Returns what still runs then: empty when the window came to rest.
QStringList waitUntilStill(QQuickWindow* window, int timeoutMs);

} // namespace qn::preview
