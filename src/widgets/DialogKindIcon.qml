import QtQuick
import QtQuick.Shapes
import QuorbixNet

// The styled dialog's header icon in the form the dialog service names, so that the kinds differ
// by form as well as colour: success a check mark in a circle, warning an exclamation in a
// triangle, error an exclamation in a circle, danger an exclamation in an octagon, or the
// caller's own glyph.
Item {
    id: icon
    property int form: Dialogs.None
    property string glyph: ""
    property color color: AppTheme.textPrimary
    property real size: 24
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    readonly property real stroke: Math.max(1.5, size / 12)
    readonly property bool custom: form === Dialogs.Glyph
    readonly property bool triangle: form === Dialogs.Triangle
    readonly property bool octagon: form === Dialogs.Octagon
    readonly property bool check: form === Dialogs.Check
    readonly property bool circle: form === Dialogs.Circle || check
    readonly property bool exclamation: triangle || octagon || form === Dialogs.Circle
    readonly property bool outlined: triangle || octagon || circle

    // The corners of a regular octagon with flat sides at the top and bottom.
    function octagonPoints() {
        const c = size / 2, r = (size - stroke) / 2 / Math.cos(Math.PI / 8)
        const points = []
        for (let k = 0; k <= 8; ++k) {
            const a = Math.PI / 8 + k * Math.PI / 4
            points.push(Qt.point(c + r * Math.cos(a) * Math.cos(Math.PI / 8), c + r * Math.sin(a) * Math.cos(Math.PI / 8)))
        }
        return points
    }

    Text {
        objectName: "dialogKindGlyph"
        visible: icon.custom
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: icon.glyph
        color: icon.color
        font.pixelSize: AppTheme.fontTitle
        font.weight: Font.Bold
    }

    ShapeHost {
        objectName: "dialogKindOutline"
        anchors.fill: parent
        active: icon.outlined && Window.window !== null
        sourceComponent: Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: icon.color
                strokeWidth: icon.stroke
                fillColor: AppTheme.transparent
                joinStyle: ShapePath.RoundJoin
                capStyle: ShapePath.RoundCap
                PathPolyline {
                    path: icon.triangle
                          ? [Qt.point(icon.size / 2, icon.stroke), Qt.point(icon.size - icon.stroke / 2, icon.size - icon.stroke * 1.5),
                             Qt.point(icon.stroke / 2, icon.size - icon.stroke * 1.5), Qt.point(icon.size / 2, icon.stroke)]
                          : icon.octagon ? icon.octagonPoints() : []
                }
                PathAngleArc {
                    centerX: icon.size / 2
                    centerY: icon.size / 2
                    radiusX: icon.circle ? (icon.size - icon.stroke) / 2 : 0
                    radiusY: radiusX
                    startAngle: 0
                    sweepAngle: icon.circle ? 360 : 0
                    moveToStart: true
                }
            }
            // The check mark.
            ShapePath {
                strokeColor: icon.check ? icon.color : AppTheme.transparent
                strokeWidth: icon.stroke
                fillColor: AppTheme.transparent
                joinStyle: ShapePath.RoundJoin
                capStyle: ShapePath.RoundCap
                startX: icon.size * 0.3; startY: icon.size * 0.52
                PathLine { x: icon.size * 0.44; y: icon.size * 0.66 }
                PathLine { x: icon.size * 0.7; y: icon.size * 0.38 }
            }
        }
    }

    // The exclamation: a bar and a dot, lower in the triangle where its room is.
    Rectangle {
        objectName: "dialogKindExclamation"
        visible: icon.exclamation
        width: icon.stroke
        radius: width / 2
        x: (icon.size - width) / 2
        y: icon.size * (icon.triangle ? 0.34 : 0.26)
        height: icon.size * (icon.triangle ? 0.26 : 0.28)
        color: icon.color
    }
    Rectangle {
        visible: icon.exclamation
        width: icon.stroke * 1.3
        height: width
        radius: width / 2
        x: (icon.size - width) / 2
        y: icon.size * (icon.triangle ? 0.68 : 0.64)
        color: icon.color
    }
}
