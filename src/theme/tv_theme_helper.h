#pragma once
// The theme as a value the root view builds for light and dark, and its adjustment for viewing
// from across a room when the client runs on a TV.
#include <QColor>
#include <QMarginsF>
#include <QSizeF>
#include <array>
#include <memory>
#include <optional>

namespace qn {

class TVDetector;

struct TextStyle {
    std::optional<qreal> fontSize;
    std::optional<int> weight;
    std::optional<qreal> lineHeight;
    std::optional<qreal> letterSpacing;
    bool operator==(const TextStyle&) const = default;
};

// The fifteen styles of the type scale; an absent style stays absent.
struct TextTheme {
    enum Slot {
        displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall,
        titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium,
        labelSmall, slotCount
    };
    std::array<std::optional<TextStyle>, slotCount> styles;
    std::optional<qreal> size(Slot slot) const { return styles[slot] ? styles[slot]->fontSize : std::nullopt; }
    bool operator==(const TextTheme&) const = default;
};

struct RaisedButtonTheme {
    QSizeF minimumSize;
    QMarginsF padding;  // left/right horizontal, top/bottom vertical
    std::optional<qreal> labelFontSize;
    bool operator==(const RaisedButtonTheme&) const = default;
};

struct ListRowTheme {
    QMarginsF contentPadding;
    std::optional<qreal> minVerticalPadding;
    bool dense = false;
    QColor iconColor;
    QColor textColor;
    bool operator==(const ListRowTheme&) const = default;
};

struct IconTheme {
    std::optional<qreal> size;
    QColor color;
    std::optional<qreal> opacity, fill, weight, grade, opticalSize;
    std::optional<bool> applyTextScaling;
    bool operator==(const IconTheme&) const = default;
};

struct ThemeData {
    bool dark = false;
    QColor primary;
    QColor focusColor;
    QColor highlightColor;
    TextTheme text;
    std::optional<RaisedButtonTheme> raisedButton;
    ListRowTheme listRow;
    IconTheme icons;
    bool operator==(const ThemeData&) const = default;

    // The application's own light or dark theme.
    static std::shared_ptr<const ThemeData> base(bool dark);
};

class TVThemeHelper {
public:
    // The very theme given when not on a TV; otherwise a copy with larger type, buttons, rows
    // and icons and the focus and highlight colours taken from the primary colour.
    static std::shared_ptr<const ThemeData> applyTVTheme(std::shared_ptr<const ThemeData> theme);
    static std::shared_ptr<const ThemeData> applyTVTheme(std::shared_ptr<const ThemeData> theme, bool tv);
    // The registered detector's flag; false without one.
    static bool isTV();
    static TVDetector* _tvDetector();
    static TextTheme _scaleTVTextTheme(const TextTheme& text);
};

} // namespace qn
