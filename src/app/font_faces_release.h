#pragma once
// Font faces that only the signed-in pages drew with (the CJK collection, other weights) stay in
// the toolkit's font cache once those pages are gone: the file stays mapped and its tables stay
// on the heap.
#include <functional>

class QQuickWindow;

namespace qn {

// Drops the font cache and has the window lay its texts out again, as it does when the font
// database changes, so that only the faces still drawn are loaded again. `released` runs once the
// next frame is out, when the old layouts have let go of the faces; at once without a window.
void releaseUndrawnFontFaces(QQuickWindow* window, std::function<void()> released);

} // namespace qn
