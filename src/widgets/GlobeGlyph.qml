import QtQuick
import QtQuick.Shapes
import QuorbixNet

// A globe (global mode, the public IP) drawn as paths: the outline, a meridian and the equator.
Item {
    id: glyph
    property real size: AppTheme.glyphSmall
    property color color: AppTheme.textSecondary
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    readonly property real stroke: Math.max(1, size / 12)
    readonly property real r: size / 2 - stroke

    ShapeHost {
        anchors.fill: parent
        sourceComponent: Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: glyph.color
                strokeWidth: glyph.stroke
                fillColor: AppTheme.transparent
                startX: glyph.size / 2; startY: glyph.size / 2 - glyph.r
                PathArc { x: glyph.size / 2; y: glyph.size / 2 + glyph.r; radiusX: glyph.r; radiusY: glyph.r }
                PathArc { x: glyph.size / 2; y: glyph.size / 2 - glyph.r; radiusX: glyph.r; radiusY: glyph.r }
            }
            ShapePath {
                strokeColor: glyph.color
                strokeWidth: glyph.stroke
                fillColor: AppTheme.transparent
                startX: glyph.size / 2; startY: glyph.size / 2 - glyph.r
                PathArc { x: glyph.size / 2; y: glyph.size / 2 + glyph.r; radiusX: glyph.r * 0.45; radiusY: glyph.r }
                PathArc { x: glyph.size / 2; y: glyph.size / 2 - glyph.r; radiusX: glyph.r * 0.45; radiusY: glyph.r }
            }
            ShapePath {
                strokeColor: glyph.color
                strokeWidth: glyph.stroke
                fillColor: AppTheme.transparent
                startX: glyph.stroke; startY: glyph.size / 2
                PathLine { x: glyph.size - glyph.stroke; y: glyph.size / 2 }
            }
        }
    }
}
