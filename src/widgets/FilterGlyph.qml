import QtQuick
import QtQuick.Shapes
import QuorbixNet

// A funnel (the rule mode's filter) drawn as a path, so it needs no icon font.
Item {
    id: glyph
    property real size: AppTheme.glyphSmall
    property color color: AppTheme.textSecondary
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    ShapeHost {
        anchors.fill: parent
        sourceComponent: Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: glyph.color
                strokeWidth: Math.max(1, glyph.size / 10)
                fillColor: AppTheme.transparent
                joinStyle: ShapePath.RoundJoin
                capStyle: ShapePath.RoundCap
                startX: glyph.size * 0.12; startY: glyph.size * 0.2
                PathLine { x: glyph.size * 0.88; y: glyph.size * 0.2 }
                PathLine { x: glyph.size * 0.58; y: glyph.size * 0.55 }
                PathLine { x: glyph.size * 0.58; y: glyph.size * 0.82 }
                PathLine { x: glyph.size * 0.42; y: glyph.size * 0.9 }
                PathLine { x: glyph.size * 0.42; y: glyph.size * 0.55 }
                PathLine { x: glyph.size * 0.12; y: glyph.size * 0.2 }
            }
        }
    }
}
