#pragma once
// Screens register their named preview states here; the renderer draws each state in the themes
// and window sizes it asks for and saves one PNG per combination.
#include <QList>
#include <QSize>
#include <QString>
#include <functional>

class QQuickWindow;

namespace qn::preview {

enum class Theme { light, dark };

inline constexpr QSize kPhone{390, 844};
inline constexpr QSize kDesktop{1280, 800};
// The narrowest and a wide desktop window, for the pages whose columns depend on the width.
inline constexpr QSize kLaptop{1024, 768};
inline constexpr QSize kWide{1600, 900};

// What a state is drawn in. The renderer has already put the window in the theme (explicitly
// chosen, the desktop's preference set to match) and the language English.
struct PreviewContext {
    QQuickWindow* window = nullptr;
    Theme theme = Theme::light;
};

struct PreviewState {
    // Files are named <name>_<light|dark>_<width>x<height>.png.
    QString name;
    // The screen the state belongs to; `--only` accepts it as well as the state's name.
    QString screen;
    QList<Theme> themes{Theme::light, Theme::dark};
    QList<QSize> sizes{kPhone, kDesktop};
    // objectName of an item that must be visible in the render, so a state that shows the wrong
    // thing fails instead of producing a plausible picture.
    QString expectVisible;
    std::function<void(const PreviewContext&)> show;
    // Every state is drawn once what it set off has come to rest, except this one: the picture is
    // of a motion halfway (a highlight on its way), drawn as it stands, and its texts, between
    // their two colours, are not measured for contrast.
    bool inMotion = false;
    // Undoes what show left open (a dialog, a message); optional.
    std::function<void()> hide;
};

const QList<PreviewState>& states();

// A static Registrar in a screen's preview file adds its states at start-up.
struct Registrar {
    explicit Registrar(QList<PreviewState> states);
};

} // namespace qn::preview
