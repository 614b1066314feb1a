import QtQuick
import QuorbixNet

// Where the tunnel stands: the logo (also the connect and disconnect control), the state in words,
// TUN or system proxy, and the public IP, which can be copied.
Card {
    id: card
    objectName: "statusCard"
    required property HomeController controller
    // Opens the settings (the mode chip).
    signal modeChipTapped()
    spacing: AppTheme.spacingMd

    readonly property int vpn: controller.state
    readonly property bool connected: vpn === ConnectionModel.Connected
    readonly property bool busy: vpn === ConnectionModel.Connecting || vpn === ConnectionModel.Disconnecting
    readonly property bool cooling: controller.cooldownRemaining > 0

    Item {
        width: parent.width
        height: AppTheme.iconHero
        Item {
            id: logoFrame
            anchors.centerIn: parent
            width: logo.size
            height: logo.size
            // Follows the state over 0.8 s: full size connected, smaller otherwise, smaller still in the cooldown.
            scale: card.cooling ? 0.7 : card.connected ? 1 : 0.8
            Behavior on scale { NumberAnimation { duration: 800; easing.type: Easing.OutCubic } }
            ShieldIcon {
                id: logo
                objectName: "statusLogo"
                anchors.centerIn: parent
                // The entrance grows it to 1.6 (connected) or 1.4 of this size.
                size: AppTheme.iconHero / 1.6
                color: card.connected ? AppTheme.statusConnected : AppTheme.logoIdle
                property real entranceTarget: card.connected ? 1.6 : 1.4
                scale: entranceTarget
                // Announced as the connect control, by what a tap does now.
                Accessible.role: Accessible.Button
                Accessible.name: card.connected ? L10n.disconnect
                                 : card.vpn === ConnectionModel.Connecting ? L10n.connecting
                                 : card.vpn === ConnectionModel.Disconnecting ? L10n.disconnecting : L10n.connect
                AccessibleState.disabled: !logoTap.enabled
                Accessible.description: logoTap.enabled ? "" : L10n.controlUnavailable
                Accessible.onPressAction: if (logoTap.enabled) card.controller.tap()
                enabled: !card.cooling
                // Every state change replays the entrance: an elastic growth over 1.5 s and a
                // fade-in over 0.8 s from 70 %.
                ParallelAnimation {
                    id: entrance
                    NumberAnimation { target: logo; property: "scale"; from: 1; to: logo.entranceTarget; duration: 1500; easing.type: Easing.OutElastic }
                    NumberAnimation { target: logo; property: "opacity"; from: 0.7; to: 1; duration: 800; easing.type: Easing.OutCubic }
                }
                Connections {
                    target: card
                    function onVpnChanged() { entrance.restart() }
                }
                MouseArea {
                    id: logoTap
                    anchors.fill: parent
                    enabled: !card.busy && !card.cooling
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: card.controller.tap()
                }
            }
        }
    }
    Text {
        textFormat: Text.PlainText
        id: status
        objectName: "homeStatus"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: card.controller.statusText
        color: card.connected ? AppTheme.statusConnected : card.busy ? AppTheme.statusBusy : AppTheme.statusIdle
        font.pixelSize: AppTheme.fontHeadline
        font.weight: Font.Bold
        // A live region: every new state reaches assistive technology as a change of this name
        // (the toolkit has no politeness attribute to set), without focus moving here.
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        readonly property bool liveRegion: true
        onTextChanged: statusFade.restart()
        NumberAnimation { id: statusFade; target: status; property: "opacity"; from: 0; to: 1; duration: 500; easing.type: Easing.OutCubic }
    }
    // TUN or system proxy; opens the settings where they exist.
    Rectangle {
        id: chip
        objectName: "modeChip"
        visible: card.controller.modeChipShown
        anchors.horizontalCenter: parent.horizontalCenter
        readonly property color tint: card.controller.tunMode ? AppTheme.tunChip : AppTheme.proxyChip
        readonly property var colours: AppTheme.badgeColors(tint)
        readonly property string label: card.controller.tunMode ? L10n.tunMode : L10n.proxyMode
        width: chipRow.implicitWidth + 2 * AppTheme.spacingMd
        height: chipRow.implicitHeight + AppTheme.spacingSm
        radius: height / 2
        color: colours.background
        border.color: colours.border
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.description: L10n.settings
        Accessible.onPressAction: card.modeChipTapped()
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: AppTheme.spacingXs
            NetworkGlyph {
                anchors.verticalCenter: parent.verticalCenter
                locked: card.controller.tunMode
                size: chipText.implicitHeight
                color: chip.colours.foreground
            }
            Text {
                textFormat: Text.PlainText
                id: chipText
                anchors.verticalCenter: parent.verticalCenter
                text: chip.label
                color: chip.colours.foreground
                font.pixelSize: AppTheme.fontCaption
                font.weight: Font.DemiBold
            }
            // The chip leads to the settings.
            ChevronGlyph {
                anchors.verticalCenter: parent.verticalCenter
                size: chipText.implicitHeight
                color: chip.colours.foreground
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.modeChipTapped()
        }
    }
    // The public IP behind a globe; a new address cross-fades over the old one.
    Item {
        id: ipRow
        width: parent.width
        height: ipText.implicitHeight
        Accessible.role: card.controller.canCopyIp ? Accessible.Button : Accessible.StaticText
        Accessible.name: ipText.text
        // What a press does; the message line says when it has copied.
        Accessible.description: card.controller.canCopyIp ? L10n.copy : ""
        Accessible.onPressAction: card.controller.copyIp()
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: AppTheme.spacingXs
            GlobeGlyph {
                anchors.verticalCenter: parent.verticalCenter
                size: ipText.implicitHeight * 0.9
                color: AppTheme.textSecondary
            }
            Item {
                width: Math.max(ipText.implicitWidth, ipGhost.visible ? ipGhost.implicitWidth : 0)
                height: ipText.implicitHeight
                Text {
                    textFormat: Text.PlainText
                    id: ipGhost
                    // The address that is going.
                    visible: opacity > 0
                    opacity: 0
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    Accessible.ignored: true
                }
                Text {
                    textFormat: Text.PlainText
                    id: ipText
                    objectName: "homePublicIp"
                    text: L10n.ipAddress + ": " + card.controller.publicIp
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    Accessible.ignored: true
                    property string last: ""
                    onTextChanged: {
                        if (last.length > 0) {
                            ipGhost.text = last
                            ipFade.restart()
                        }
                        last = ipText.text
                    }
                    Component.onCompleted: last = text
                }
                ParallelAnimation {
                    id: ipFade
                    NumberAnimation { target: ipGhost; property: "opacity"; from: 1; to: 0; duration: 350 }
                    NumberAnimation { target: ipText; property: "opacity"; from: 0; to: 1; duration: 350 }
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: card.controller.canCopyIp
            cursorShape: card.controller.canCopyIp ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: card.controller.copyIp()
        }
    }
}
