import QtQuick
import QuorbixNet

// A small padlock drawn from two shapes, so it renders without an icon font.
Item {
    id: glyph
    property real size: SettingsKit.iconSize(14)
    property color color: AppTheme.textSecondary
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        x: glyph.size * 0.25
        width: glyph.size * 0.5
        height: glyph.size * 0.55
        radius: width / 2
        color: AppTheme.transparent
        border.width: Math.max(1, glyph.size / 8)
        border.color: glyph.color
    }
    Rectangle {
        y: glyph.size * 0.42
        x: glyph.size * 0.12
        width: glyph.size * 0.76
        height: glyph.size * 0.55
        radius: AppTheme.radiusTiny / 2
        color: glyph.color
    }
}
