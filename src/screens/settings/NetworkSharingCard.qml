import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The local proxy: its address, sharing on the LAN and the port (saved when editing ends).
SettingsCard {
    id: card
    property SettingsController screen
    objectName: "networkSharingCard"
    padding: SettingsKit.padding(AppTheme.spacingLg)

    NetworkSharingCardController {
        id: sharing
        objectName: "networkSharingCardController"
        screen: card.screen
    }
    Component.onCompleted: sharing.detectAddress()

    readonly property string lanHost: sharing.deviceAddress.length > 0 ? sharing.deviceAddress : "192.168.x.x"
    readonly property var sharingLock: (sharing.revision, sharing.lock("sharing"))
    readonly property var portLock: (sharing.revision, sharing.lock("port"))

    component AddressBox: Rectangle {
        id: box
        property string copyText: ""
        property string display: ""
        property string glyph: ""
        property bool highlighted: false
        width: parent ? parent.width : 0
        height: boxRow.implicitHeight + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusSmall
        color: AppTheme.surfaceVariant
        border.width: highlighted ? 1 : 0
        border.color: AppTheme.accent
        Row {
            id: boxRow
            x: AppTheme.spacingMd
            width: parent.width - 2 * x
            anchors.verticalCenter: parent.verticalCenter
            spacing: AppTheme.spacingSm
            Text { textFormat: Text.PlainText; text: box.glyph; color: box.highlighted ? AppTheme.accent : AppTheme.textSecondary; font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody) }
            Text {
                textFormat: Text.PlainText
                width: parent.width - 2 * (AppTheme.spacingSm + AppTheme.fontTitle)
                text: box.display
                color: box.highlighted ? AppTheme.accent : AppTheme.textPrimary
                font.family: "monospace"
                font.weight: box.highlighted ? Font.Medium : Font.Normal
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                wrapMode: Text.WrapAnywhere
                horizontalAlignment: Text.AlignLeft
            }
            Text { textFormat: Text.PlainText; visible: box.copyText.length > 0; text: "▤"; color: AppTheme.textSecondary; font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody) }
        }
        MouseArea {
            anchors.fill: parent
            enabled: box.copyText.length > 0
            onClicked: sharing.copy(box.copyText)
        }
    }

    SettingsCardHeader { title: L10n.localProxy; glyph: "⌂" }

    AnimatedExpandableSection {
        expanded: sharing.proxyMode
        AddressBox {
            objectName: "localProxyAddress"
            glyph: "▭"
            readonly property int port: (ViewContext.connection.state, sharing.localPort)
            copyText: "127.0.0.1:" + port
            display: L10n.localProxyAddress("127.0.0.1", "" + port)
        }
    }

    SettingsGroup {
        SettingsToggleRow {
            objectName: "networkSharingSwitch"
            title: L10n.allowLanAccess
            subtitle: L10n.allowLanAccessDescription
            checked: sharing.sharing
            locked: card.sharingLock.locked
            lockLabel: card.sharingLock.caption
            onToggled: on => sharing.setSharing(on)
        }
    }

    AnimatedExpandableSection {
        expanded: sharing.proxyMode || sharing.sharing
        Column {
            width: parent.width
            spacing: AppTheme.spacingXs
            Text {
                textFormat: Text.PlainText
                text: "⌂ " + L10n.proxyPort
                color: AppTheme.textPrimary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
            }
            FormField {
                id: portField
                fieldName: "networkSharingPortField"
                enabled: !card.portLock.locked
                placeholderText: L10n.networkSharingPortHint
                inputMethodHints: Qt.ImhDigitsOnly
                Component.onCompleted: text = "" + sharing.port
                Connections {
                    target: portField.input
                    function onTextEdited() { portField.error = sharing.portError(portField.text) }
                    function onEditingFinished() { portField.error = sharing.commitPort(portField.text) }
                }
                Connections {
                    target: sharing
                    // A stored port that changed elsewhere (or a save that did not land) shows unless it is being edited.
                    function onChanged() {
                        if (!portField.input.activeFocus && portField.error.length === 0) portField.text = "" + sharing.port
                    }
                }
            }
            OverrideLockLabel { text: card.portLock.locked ? card.portLock.caption : "" }
        }
    }

    AnimatedExpandableSection {
        expanded: sharing.sharing
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            AddressBox {
                objectName: "lanProxyAddress"
                glyph: "⇆"
                highlighted: true
                copyText: sharing.deviceAddressCopyable ? sharing.deviceAddress + ":" + sharing.port : ""
                display: L10n.lanProxyAddress(card.lanHost, "" + sharing.port)
            }
            Rectangle {
                width: parent.width
                height: steps.implicitHeight + 2 * AppTheme.spacingMd
                radius: AppTheme.radiusSmall
                color: AppTheme.surfaceVariant
                Column {
                    id: steps
                    x: AppTheme.spacingMd
                    width: parent.width - 2 * x
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: AppTheme.spacingXs
                    Text {
                        textFormat: Text.PlainText
                        text: "ⓘ " + L10n.instructions
                        color: AppTheme.textPrimary
                        font.weight: Font.Medium
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "networkSharingInstructions"
                        width: parent.width
                        text: [L10n.instructionStep1, L10n.instructionStep2, L10n.instructionStep3,
                               "   • " + L10n.httpProxy(card.lanHost, "" + sharing.port),
                               "   • " + L10n.socksProxy(card.lanHost, "" + sharing.port)].join("\n")
                        color: AppTheme.textSecondary
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }
    }
}
