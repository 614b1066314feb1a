import QtQuick
import QtQuick.Shapes
import QuorbixNet

// Outline shield drawn as a path, so it needs no image asset.
Item {
    id: root
    property real size: 24
    property color color: AppTheme.primary
    width: size
    height: size

    ShapeHost {
        anchors.fill: parent
        sourceComponent: Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: root.color
                strokeWidth: root.size / 12
                fillColor: AppTheme.transparent
                joinStyle: ShapePath.RoundJoin
                startX: root.size * 0.5; startY: root.size * 0.08
                PathLine { x: root.size * 0.85; y: root.size * 0.22 }
                PathLine { x: root.size * 0.85; y: root.size * 0.48 }
                PathQuad { x: root.size * 0.5; y: root.size * 0.92; controlX: root.size * 0.82; controlY: root.size * 0.78 }
                PathQuad { x: root.size * 0.15; y: root.size * 0.48; controlX: root.size * 0.18; controlY: root.size * 0.78 }
                PathLine { x: root.size * 0.15; y: root.size * 0.22 }
                PathLine { x: root.size * 0.5; y: root.size * 0.08 }
            }
        }
    }
}
