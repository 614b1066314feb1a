import QtQuick
import QtQuick.Shapes
import QuorbixNet

// Indeterminate circular progress indicator with a thin stroke.
Item {
    id: root
    property color color: AppTheme.primary
    property real strokeWidth: 2.5
    implicitWidth: 36
    implicitHeight: 36

    ShapeHost {
        anchors.fill: parent
        sourceComponent: Shape {
            id: arc
            anchors.fill: parent
            ShapePath {
                strokeColor: root.color
                strokeWidth: root.strokeWidth
                fillColor: AppTheme.transparent
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: root.width / 2
                    centerY: root.height / 2
                    radiusX: root.width / 2 - root.strokeWidth
                    radiusY: root.height / 2 - root.strokeWidth
                    startAngle: 0
                    sweepAngle: 270
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: root.visible
            }
        }
    }
}
