import QtQuick
import QuorbixNet

// The connect button: blue to connect, red to disconnect, a gradient with a glow; under the pointer
// it lifts and grows a little, while the tunnel changes state it shrinks, and while it cannot act
// a dark veil with a moving sheen covers it and the rest of the connect cooldown drains away.
Item {
    id: button
    objectName: "connectButton"
    // The automation's key of the button (its objectName is the contract's name).
    readonly property string key: "connect-button"
    required property HomeController controller
    readonly property int vpn: controller.state
    readonly property bool busy: vpn === ConnectionModel.Connecting || vpn === ConnectionModel.Disconnecting
    readonly property bool red: vpn === ConnectionModel.Connected || vpn === ConnectionModel.Disconnecting
    readonly property bool cooling: controller.cooldownRemaining > 0
    readonly property string text: controller.buttonText
    readonly property bool hovered: pointer.containsMouse && enabled
    enabled: !busy && !cooling
    implicitHeight: AppTheme.connectButtonHeight
    signal clicked()
    onClicked: controller.tap()

    Accessible.role: Accessible.Button
    // "Connect, Disconnected": the label, then the state in words.
    Accessible.name: text + L10n.accessibleLabelSeparator + controller.statusText
    // Disabled, and said in the description too.
    AccessibleState.disabled: !enabled
    Accessible.description: enabled ? "" : L10n.controlUnavailable
    Accessible.onPressAction: if (enabled) clicked()
    // Home's main action takes the keyboard focus when home appears, and works from the keyboard.
    activeFocusOnTab: true
    Keys.onSpacePressed: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()

    Item {
        id: face
        width: parent.width
        height: parent.height
        // Lifts by 2 % of its height and grows to 102.5 % under the pointer; eases to 98 % while busy.
        y: button.hovered ? -0.02 * height : 0
        scale: button.busy ? 0.98 : button.hovered ? 1.025 : 1
        Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: button.busy ? 300 : 250; easing.type: Easing.OutCubic } }

        // The glow: the button's colour at 30 % (50 % under the pointer) around it.
        Rectangle {
            objectName: "connectButtonGlow"
            anchors.fill: parent
            anchors.margins: -AppTheme.spacingXs
            anchors.topMargin: -2
            anchors.bottomMargin: -AppTheme.spacingSm
            radius: AppTheme.radiusMedium + AppTheme.spacingXs
            color: AppTheme.connectGlow(button.red, button.hovered)
            Behavior on color { ColorAnimation { duration: 250 } }
        }
        Rectangle {
            id: fill
            objectName: "connectButtonFill"
            anchors.fill: parent
            radius: AppTheme.radiusMedium
            readonly property var stops: AppTheme.connectGradient(button.red, button.hovered)
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: fill.stops[0]; Behavior on color { ColorAnimation { duration: 250 } } }
                GradientStop { position: 0.5; color: fill.stops[1]; Behavior on color { ColorAnimation { duration: 250 } } }
                GradientStop { position: 1; color: fill.stops[2]; Behavior on color { ColorAnimation { duration: 250 } } }
            }
        }
        // Cannot act: a dark veil with a white sheen whose angle turns with the clock while busy and
        // with the cooldown's rest otherwise.
        Rectangle {
            id: veil
            objectName: "connectButtonVeil"
            anchors.fill: parent
            radius: AppTheme.radiusMedium
            visible: !button.enabled
            color: AppTheme.disabledVeil
            clip: true
            property real turn: 0
            NumberAnimation on turn {
                running: veil.visible && button.busy
                from: 0; to: 2; duration: 2000
                loops: Animation.Infinite
            }
            readonly property real angle: (button.busy ? turn : button.controller.cooldownRemaining) * Math.PI
            Rectangle {
                objectName: "connectButtonSheen"
                width: parent.width * 0.35
                height: parent.height * 3
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: Math.sin(veil.angle) * parent.width * 0.4
                rotation: 20
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: AppTheme.transparent }
                    GradientStop { position: 0.5; color: AppTheme.withAlpha(AppTheme.onAccent, 0.12) }
                    GradientStop { position: 1; color: AppTheme.transparent }
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "connectButtonLabel"
            anchors.centerIn: parent
            width: parent.width - 2 * AppTheme.spacingLg
            text: button.text
            color: AppTheme.onAccent
            font.pixelSize: AppTheme.fontTitle
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        // The rest of the 2-second connect cooldown drains away.
        Rectangle {
            objectName: "connectCooldownBar"
            visible: button.cooling
            anchors.bottom: parent.bottom
            x: LayoutMirroring.enabled ? parent.width - width : 0
            width: parent.width * (1 - button.controller.cooldownRemaining / 2)
            height: 3
            color: AppTheme.withAlpha(AppTheme.onAccent, 0.15)
        }
    }
    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        // A button that cannot act absorbs the tap and shows the plain cursor.
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (button.enabled) button.clicked()
    }
}
