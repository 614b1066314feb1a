import QtQuick
import QtQuick.Shapes
import QuorbixNet

// Three linked nodes (the system-proxy mode); with `locked` a shield with a padlock (TUN mode).
Item {
    id: glyph
    property real size: AppTheme.glyphSmall
    property color color: AppTheme.textSecondary
    property bool locked: false
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    readonly property real stroke: Math.max(1, size / 10)

    ShapeHost {
        anchors.fill: parent
        sourceComponent: Shape {
            visible: !glyph.locked
            anchors.fill: parent
            ShapePath {
                strokeColor: glyph.color
                strokeWidth: glyph.stroke
                fillColor: AppTheme.transparent
                startX: glyph.size * 0.5; startY: glyph.size * 0.28
                PathLine { x: glyph.size * 0.5; y: glyph.size * 0.55 }
                PathLine { x: glyph.size * 0.2; y: glyph.size * 0.78 }
                PathMove { x: glyph.size * 0.5; y: glyph.size * 0.55 }
                PathLine { x: glyph.size * 0.8; y: glyph.size * 0.78 }
            }
        }
    }
    Repeater {
        model: glyph.locked ? [] : [[0.5, 0.2], [0.2, 0.8], [0.8, 0.8]]
        Rectangle {
            required property var modelData
            width: glyph.size * 0.3
            height: width
            radius: width / 2
            x: glyph.size * modelData[0] - width / 2
            y: glyph.size * modelData[1] - height / 2
            color: glyph.color
        }
    }
    ShieldIcon {
        visible: glyph.locked
        size: glyph.size
        color: glyph.color
    }
    LockGlyph {
        visible: glyph.locked
        size: glyph.size * 0.42
        color: glyph.color
        x: (glyph.size - size) / 2
        y: glyph.size * 0.34
    }
}
