import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// One control of the top bar: a glyph in the bar's text colour, its label as the accessible name
// and tooltip. While busy the glyph turns and taps are ignored.
Item {
    id: button
    property string glyph
    property string label
    property bool busy: false
    // The box and the glyph's size.
    property real boxSize: AppTheme.controlHeight
    property real glyphSize: AppTheme.fontHeadline
    signal clicked()
    width: boxSize
    height: boxSize
    ToolTip.visible: mouse.containsMouse && label.length > 0
    ToolTip.text: label
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: AppTheme.radiusMedium
        color: mouse.containsMouse ? AppTheme.surfaceVariant : AppTheme.transparent
    }
    Text {
        textFormat: Text.PlainText
        id: glyphText
        anchors.centerIn: parent
        text: button.glyph
        color: button.busy || !button.enabled ? AppTheme.textSecondary : AppTheme.textPrimary
        font.pixelSize: button.glyphSize
        RotationAnimator on rotation {
            running: button.busy
            loops: Animation.Infinite
            from: 0
            to: 360
            duration: 1000
        }
        Binding on rotation {
            when: !button.busy
            value: 0
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: !button.busy
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
