import QtQuick
import QtQuick.Shapes
import QuorbixNet

// An eye drawn as paths: open while the secret it guards is shown, struck through while hidden.
Item {
    id: root
    property real size: 20
    property color color: AppTheme.textSecondary
    property bool open: false
    width: size
    height: size

    ShapeHost {
        anchors.fill: parent
        sourceComponent: Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: root.color
                strokeWidth: Math.max(1.5, root.size / 12)
                fillColor: AppTheme.transparent
                capStyle: ShapePath.RoundCap
                startX: root.size * 0.06; startY: root.size * 0.5
                PathQuad { x: root.size * 0.94; y: root.size * 0.5; controlX: root.size * 0.5; controlY: root.size * 0.02 }
                PathQuad { x: root.size * 0.06; y: root.size * 0.5; controlX: root.size * 0.5; controlY: root.size * 0.98 }
            }
            ShapePath {
                strokeColor: AppTheme.transparent
                fillColor: root.color
                PathAngleArc { centerX: root.size * 0.5; centerY: root.size * 0.5; radiusX: root.size * 0.15; radiusY: root.size * 0.15; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: root.open ? AppTheme.transparent : root.color
                strokeWidth: Math.max(1.5, root.size / 12)
                capStyle: ShapePath.RoundCap
                startX: root.size * 0.16; startY: root.size * 0.86
                PathLine { x: root.size * 0.84; y: root.size * 0.14 }
            }
        }
    }
}
