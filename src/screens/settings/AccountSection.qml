import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The account tab: the signed-in address over the account's actions. Restoring, resetting,
// downloading and importing hand the stored settings back to the screen as its clean copy.
Card {
    id: section
    objectName: "accountSection"
    property SettingsController screen
    property alias controller: ctrl
    // The page's width decides between the phone and the wider layouts.
    property real windowWidth: width
    padding: 0
    spacing: 0

    AccountSectionController {
        id: ctrl
        objectName: "accountSectionController"
        screen: section.screen
    }

    // Header: a person glyph in a tinted circle, the tab's name and the address.
    Rectangle {
        width: parent.width
        height: header.implicitHeight + 2 * AppTheme.spacingLg
        radius: AppTheme.radiusLarge
        color: AppTheme.surfaceVariant
        Row {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: AppTheme.spacingLg
            anchors.verticalCenter: parent.verticalCenter
            spacing: AppTheme.spacingMd
            Rectangle {
                width: AppTheme.controlHeight
                height: width
                radius: width / 2
                color: AppTheme.transparent
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: AppTheme.primary
                    opacity: 0.15
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "\u25C9"
                    color: AppTheme.primary
                    font.pixelSize: AppTheme.fontTitle
                }
            }
            Column {
                width: parent.width - AppTheme.controlHeight - AppTheme.spacingMd
                anchors.verticalCenter: parent.verticalCenter
                spacing: AppTheme.spacingXxs
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.accountSetting
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontSmall
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "accountEmail"
                    width: parent.width
                    text: ctrl.email.length > 0 ? ctrl.email : L10n.loadingIpAddress
                    color: ctrl.email.length > 0 ? AppTheme.textPrimary : AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontBody
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }

    Column {
        width: parent.width
        topPadding: AppTheme.spacingMd
        bottomPadding: AppTheme.spacingLg
        leftPadding: AppTheme.spacingLg
        rightPadding: AppTheme.spacingLg
        spacing: AppTheme.spacingMd
        readonly property real rowWidth: width - leftPadding - rightPadding

        Stack {
            ActionRow {
                objectName: "accountChangePassword"
                glyph: "\u2731"
                label: L10n.changePassword
                onActivated: ctrl.openChangePassword()
            }
            ActionRow {
                objectName: "accountSubscriptions"
                glyph: "\u2630"
                glyphColor: AppTheme.primary
                label: L10n.manageSubscriptions
                subtitle: L10n.manageSubscriptionsDescription
                onActivated: ctrl.openSubscriptions()
            }
        }
        Stack {
            SettingsToggleRow {
                objectName: "accountAutoSync"
                title: L10n.autoSyncSettingsTitle
                subtitle: L10n.autoSyncSettingsSubtitle
                checked: ctrl.autoSync
                busy: ctrl.updatingAutoSync
                onToggled: on => ctrl.setAutoSync(on)
            }
            ActionRow {
                objectName: "accountSyncSettings"
                glyph: "\u21C5"
                label: L10n.syncSettingsTitle
                subtitle: L10n.syncSettingsSubtitleRulesAndPrefs
                onActivated: ctrl.syncSettings()
            }
            ActionRow {
                objectName: "accountImportExport"
                glyph: "\u21C4"
                label: L10n.settingsImportExportTitle
                subtitle: L10n.settingsImportExportSubtitle
                onActivated: ctrl.importExport()
            }
            ActionRow {
                objectName: "accountRestoreDefaults"
                glyph: "\u21BA"
                glyphColor: AppTheme.warningLabel
                labelColor: AppTheme.warningLabel
                label: L10n.restoreDefaultSettings
                onActivated: ctrl.restoreDefaults(section.windowWidth)
            }
            ActionRow {
                objectName: "accountResetNetwork"
                glyph: "\u21BB"
                glyphColor: AppTheme.warningLabel
                labelColor: AppTheme.warningLabel
                label: L10n.resetNetworkSettings
                subtitle: L10n.resetNetworkSettingsSubtitle
                onActivated: ctrl.resetNetwork(section.windowWidth)
            }
        }
        Stack {
            ActionRow {
                objectName: "accountAbout"
                glyph: "\u24D8"
                label: L10n.about
                onActivated: ctrl.openAbout()
            }
        }
        Stack {
            ActionRow {
                objectName: "accountDelete"
                glyph: "\u2715"
                glyphColor: AppTheme.error
                labelColor: AppTheme.error
                chevron: false
                label: L10n.accountDelete
                onActivated: ctrl.deleteAccount(section.windowWidth)
            }
        }
    }

    // A stack of rows, each in its own rounded group.
    component Stack: Column {
        width: parent.rowWidth
        spacing: AppTheme.spacingMd
    }

    component ActionRow: Rectangle {
        id: row
        property string glyph: ""
        property color glyphColor: AppTheme.textSecondary
        property string label: ""
        property color labelColor: AppTheme.textPrimary
        property string subtitle: ""
        property bool chevron: true
        signal activated()
        width: parent ? parent.width : implicitWidth
        implicitHeight: Math.max(AppTheme.controlHeight, rowTexts.implicitHeight) + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusLarge
        color: hover.hovered ? AppTheme.surfaceVariant : AppTheme.cardColor
        border.color: AppTheme.divider
        border.width: 1
        Accessible.role: Accessible.Button
        Accessible.name: label
        HoverHandler { id: hover }
        TapHandler { onTapped: row.activated() }
        Text {
            textFormat: Text.PlainText
            id: icon
            anchors.left: parent.left
            anchors.leftMargin: AppTheme.spacingLg
            anchors.verticalCenter: parent.verticalCenter
            width: AppTheme.spacingXxl
            text: row.glyph
            color: row.glyphColor
            font.pixelSize: AppTheme.fontTitle
            horizontalAlignment: Text.AlignHCenter
        }
        Column {
            id: rowTexts
            anchors.left: icon.right
            anchors.leftMargin: AppTheme.spacingMd
            anchors.right: arrow.left
            anchors.rightMargin: AppTheme.spacingSm
            anchors.verticalCenter: parent.verticalCenter
            spacing: AppTheme.spacingXxs
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: row.label
                color: row.labelColor
                font.pixelSize: AppTheme.fontBody
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                visible: text.length > 0
                text: row.subtitle
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
        Text {
            textFormat: Text.PlainText
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: AppTheme.spacingLg
            anchors.verticalCenter: parent.verticalCenter
            visible: row.chevron
            text: "\u203A"  // mirrored by the text itself in right-to-left
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontTitle
        }
    }
}
