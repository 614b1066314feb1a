import QtQuick
import QtQuick.Layouts
import QuorbixNet

// Telegram (proxy mode): a SOCKS5 link to the local proxy, or the client itself.
SettingsCard {
    id: card
    property SettingsController screen
    objectName: "telegramProxyCard"
    padding: SettingsKit.padding(AppTheme.spacingLg)

    TelegramProxyCardController {
        id: telegram
        objectName: "telegramProxyCardController"
        screen: card.screen
    }
    // The connection state is read again whenever the shared model changes.
    readonly property bool connected: (ViewContext.connection.state, telegram.connected)

    SettingsCardHeader { title: L10n.telegramProxyTitle; glyph: "✈" }
    Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : 0
        text: L10n.telegramProxyDescription
        color: AppTheme.textSecondary
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    Rectangle {
        width: parent ? parent.width : 0
        height: socks.implicitHeight + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusSmall
        color: AppTheme.surfaceVariant
        Text {
            textFormat: Text.PlainText
            id: socks
            objectName: "telegramProxyAddress"
            x: AppTheme.spacingMd
            width: parent.width - 2 * x
            anchors.verticalCenter: parent.verticalCenter
            text: "ⓘ SOCKS5: 127.0.0.1:" + (ViewContext.connection.state, telegram.port)
            color: AppTheme.textPrimary
            font.family: "monospace"
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
            horizontalAlignment: Text.AlignLeft
        }
    }
    SettingsInfoPanel {
        objectName: "telegramProxyNotConnected"
        width: parent ? parent.width : 0
        visible: !card.connected
        variant: SettingsInfoPanel.Warning
        message: L10n.telegramProxyVpnNotConnected
    }
    RowLayout {
        width: parent ? parent.width : 0
        spacing: AppTheme.spacingSm
        PrimaryButton {
            objectName: "telegramProxyEnableButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            text: "+ " + L10n.telegramProxyEnable
            onClicked: telegram.enableProxy()
        }
        SecondaryButton {
            objectName: "telegramOpenButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: "↗ " + L10n.telegramProxyOpenApp
            onClicked: telegram.openApp()
        }
    }
    SettingsInfoPanel {
        width: parent ? parent.width : 0
        variant: SettingsInfoPanel.Info
        message: L10n.telegramProxyDisableHint
    }
}
