import QtQuick
import QtQuick.Shapes
import QuorbixNet

// A small chevron pointing towards the end of the line (mirrored in right-to-left languages).
Item {
    id: glyph
    property real size: AppTheme.glyphSmall
    property color color: AppTheme.textSecondary
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    readonly property bool mirrored: LayoutMirroring.enabled

    ShapeHost {
        anchors.fill: parent
        sourceComponent: Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: glyph.color
                strokeWidth: Math.max(1, glyph.size / 8)
                fillColor: AppTheme.transparent
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin
                startX: glyph.size * (glyph.mirrored ? 0.62 : 0.38); startY: glyph.size * 0.25
                PathLine { x: glyph.size * (glyph.mirrored ? 0.38 : 0.62); y: glyph.size * 0.5 }
                PathLine { x: glyph.size * (glyph.mirrored ? 0.62 : 0.38); y: glyph.size * 0.75 }
            }
        }
    }
}
