import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The open-source software the application is built with, from its packaged licence list.
PageScaffold {
    id: page
    objectName: "licencesPage"

    LicencesController {
        id: licences
        objectName: "licencesController"
        context: ViewContext
    }
    Component.onCompleted: licences.load()

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.openSourceLicenses
    }

    CircularProgress {
        anchors.centerIn: parent
        visible: licences.state === LicencesController.Loading
    }

    Column {
        objectName: "licencesFailed"
        anchors.centerIn: parent
        width: page.contentWidth
        visible: licences.state === LicencesController.Failed
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: "⚠"
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontDisplay
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.licensesLoadFailed
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            objectName: "licencesRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⟳ " + L10n.retry
            onClicked: licences.load()
        }
        ToolkitLicencesRow { objectName: "toolkitLicencesRowFailed" }
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: page.width
        visible: licences.state === LicencesController.Loaded
        contentHeight: body.implicitHeight + AppTheme.spacingXxl
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: body
            x: (page.width - width) / 2
            width: page.contentWidth
            spacing: AppTheme.spacingMd
            topPadding: AppTheme.spacingMd
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.openSourceLicensesIntro
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            SettingsCardHeader { width: parent.width; title: L10n.coreVpnEngine; glyph: "▣" }
            SettingsCard {
                width: parent.width
                padding: SettingsKit.padding(AppTheme.spacingMd)
                Repeater {
                    model: licences.entries
                    delegate: LicenceTile {}
                }
            }
            ToolkitLicencesRow { objectName: "toolkitLicencesRow" }
        }
    }

    // The toolkit's own licence page: what the user-interface toolkit itself ships under.
    component ToolkitLicencesRow: SettingsGroup {
        width: page.contentWidth
        SettingsLinkRow {
            label: "\u00A7  " + L10n.viewPackageLicenses
            onActivated: licences.openToolkitLicences()
        }
    }

    component LicenceTile: Column {
        id: tile
        required property int index
        required property string name
        required property string version
        required property string license
        required property string copyright
        required property string homepage
        required property bool core
        required property string licenseText
        property bool open: false
        readonly property color accentColour: core ? AppTheme.accent : AppTheme.textSecondary
        objectName: "licenceTile_" + index
        width: parent ? parent.width : 0
        spacing: AppTheme.spacingXs
        SettingsDivider { visible: tile.index > 0 }
        Item {
            width: parent.width
            height: head.implicitHeight + 2 * AppTheme.spacingSm
            Row {
                id: head
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: AppTheme.spacingSm
                Text { textFormat: Text.PlainText; text: tile.core ? "▣" : "◇"; color: tile.accentColour; font.pixelSize: AppTheme.fontTitle }
                Column {
                    width: parent.width - 2 * (AppTheme.fontTitle + AppTheme.spacingSm)
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: tile.name
                        color: AppTheme.textPrimary
                        font.weight: Font.DemiBold
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    Flow {
                        width: parent.width
                        spacing: AppTheme.spacingXs
                        Text { textFormat: Text.PlainText; visible: tile.version.length > 0; text: tile.version; color: AppTheme.textSecondary; font.pixelSize: AppTheme.fontSmall }
                        Rectangle {
                            width: badge.implicitWidth + 2 * AppTheme.spacingXs
                            height: badge.implicitHeight + AppTheme.spacingXxs
                            radius: AppTheme.radiusSmall
                            color: AppTheme.faintTint(tile.accentColour)
                            Text { textFormat: Text.PlainText; id: badge; anchors.centerIn: parent; text: tile.license; color: tile.accentColour; font.pixelSize: AppTheme.fontMicro }
                        }
                    }
                }
                Text { textFormat: Text.PlainText; text: tile.open ? "⌃" : "⌄"; color: AppTheme.textSecondary; font.pixelSize: AppTheme.fontBody }
            }
            MouseArea { anchors.fill: parent; onClicked: tile.open = !tile.open }
        }
        Column {
            visible: tile.open
            width: parent.width
            spacing: AppTheme.spacingXs
            Text {
                textFormat: Text.PlainText
                visible: tile.copyright.length > 0
                width: parent.width
                text: tile.copyright
                font.italic: true
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                visible: tile.licenseText.length > 0
                width: parent.width
                height: licenceBody.implicitHeight + 2 * AppTheme.spacingSm
                radius: AppTheme.radiusSmall
                color: AppTheme.surfaceVariant
                border.width: 1
                border.color: AppTheme.divider
                TextEdit {
                    id: licenceBody
                    x: AppTheme.spacingSm
                    y: AppTheme.spacingSm
                    width: parent.width - 2 * x
                    readOnly: true
                    selectByMouse: true
                    text: tile.licenseText
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontMicro
                    wrapMode: TextEdit.Wrap
                    horizontalAlignment: TextEdit.AlignLeft
                }
            }
            SecondaryButton {
                visible: tile.homepage.length > 0
                text: "↗ " + L10n.viewSource
                onClicked: licences.openUrl(tile.homepage)
            }
        }
    }
}
