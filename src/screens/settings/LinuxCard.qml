import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The Linux connection-mode card: TUN or proxy mode, the rights TUN mode needs, the system-proxy
// switch and, inside an AppImage, the managed runtime. Changes are stored at once.
SettingsCard {
    id: card
    property SettingsController screen
    objectName: "linuxCard"
    padding: SettingsKit.padding(AppTheme.spacingLg)

    LinuxCardController {
        id: linux
        objectName: "linuxCardController"
        screen: card.screen
    }

    component Caption: Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : 0
        color: AppTheme.textSecondary
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    // One mode tile: a mark, the title and a short line; grey with a lock when unavailable.
    component ModeTile: Rectangle {
        id: tile
        property string glyph: ""
        property string title: ""
        property string subtitle: ""
        property bool selected: false
        property bool unavailable: false
        property color tint: AppTheme.accent
        readonly property color shade: unavailable ? AppTheme.textSecondary : tint
        signal tapped()
        implicitHeight: tileColumn.implicitHeight + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusMedium
        color: selected ? SettingsKit.withAlpha(shade, 0.12) : AppTheme.transparent
        border.width: selected ? 2 : 1
        border.color: selected ? shade : SettingsKit.groupOutline
        Accessible.role: Accessible.RadioButton
        Accessible.checked: selected
        Accessible.name: title

        MouseArea {
            anchors.fill: parent
            onClicked: tile.tapped()
        }
        Column {
            id: tileColumn
            x: AppTheme.spacingMd
            y: AppTheme.spacingMd
            width: tile.width - 2 * x
            spacing: AppTheme.spacingXs
            Row {
                spacing: AppTheme.spacingXs
                Text {
                    textFormat: Text.PlainText
                    text: tile.glyph
                    color: tile.shade
                    font.pixelSize: SettingsKit.iconSize(AppTheme.fontTitle)
                }
                LockGlyph {
                    visible: tile.unavailable
                    size: SettingsKit.iconSize(14)
                    color: AppTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: tile.title
                color: AppTheme.textPrimary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody + 1)
                font.weight: tile.selected ? Font.DemiBold : Font.Normal
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: tile.subtitle
                color: AppTheme.textSecondary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    component HeaderButton: ToolButton {
        id: headerButton
        font.pixelSize: SettingsKit.iconSize(AppTheme.fontBody + 2)
        palette.buttonText: AppTheme.textSecondary
        contentItem: ControlLabel { control: headerButton; color: headerButton.visualFocus ? headerButton.palette.highlight : headerButton.palette.buttonText }
        ToolTip.visible: hovered
        Accessible.name: ToolTip.text
        background: Rectangle {
            radius: AppTheme.radiusSmall
            color: headerButton.hovered || headerButton.down ? AppTheme.divider : AppTheme.transparent
        }
    }

    // Header: title, diagnostics and the admin refresh.
    Item {
        width: parent.width
        implicitHeight: Math.max(header.implicitHeight, headerButtons.implicitHeight)
        SettingsCardHeader {
            id: header
            width: parent.width - headerButtons.width - AppTheme.spacingSm
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            title: L10n.linuxSettings
            glyph: "▣"
        }
        Row {
            id: headerButtons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: AppTheme.spacingXxs
            HeaderButton {
                objectName: "linuxDiagnosticsButton"
                text: "⚕"
                ToolTip.text: L10n.diagnostics
                onClicked: ViewContext.diagnosticsDialog.openDialog()
            }
            HeaderButton {
                objectName: "linuxRefreshAdminButton"
                text: linux.checkingAdmin ? "⟳" : "↻"
                enabled: !linux.checkingAdmin
                ToolTip.text: L10n.refreshAdminStatus
                onClicked: linux.refreshAdminStatus()
            }
        }
    }

    // Inside an AppImage: the managed runtime.
    SettingsInfoPanel {
        objectName: "linuxAppImagePanel"
        visible: linux.fromAppImage
        variant: SettingsInfoPanel.Info
        heading: L10n.linuxAppImageWarningTitle
        message: linux.runtimeReady ? L10n.appImageTunInstalledMessage : L10n.appImageTunInstallMessage
        SecondaryButton {
            objectName: "linuxRuntimeButton"
            flat: true
            enabled: linux.panelAction !== LinuxCardController.PanelInstalling
            text: linux.panelAction === LinuxCardController.PanelInstalling ? "… " + L10n.installingAppImageTunSupport
                : linux.panelAction === LinuxCardController.PanelLaunch ? "↗ " + L10n.launchInstalledTunRuntime
                : "⬇ " + L10n.installForTunMode
            onClicked: linux.pressRuntimeButton()
        }
    }

    // The connection mode; as wide as the card, so that a right-to-left layout starts it at the right.
    Row {
        objectName: "linuxConnectionModeHeading"
        width: parent.width
        spacing: AppTheme.spacingSm
        Text {
            textFormat: Text.PlainText
            text: L10n.connectionMode
            color: AppTheme.textPrimary
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
            font.weight: Font.Medium
        }
        CircularProgress {
            objectName: "linuxAdminCheckSpinner"
            visible: linux.checkingAdmin
            width: SettingsKit.iconSize(AppTheme.fontBody)
            height: width
        }
    }
    Row {
        id: tiles
        objectName: "linuxModeTiles"
        width: parent.width
        spacing: AppTheme.spacingSm
        opacity: linux.locked ? SettingsKit.lockedOpacity : 1
        readonly property real tileHeight: Math.max(tunTile.implicitHeight, proxyTile.implicitHeight)
        ModeTile {
            id: tunTile
            objectName: "linuxTunTile"
            width: (tiles.width - tiles.spacing) / 2
            height: tiles.tileHeight
            glyph: linux.fromAppImage && !linux.runtimeReady ? "⬇" : "◉"
            title: L10n.tunMode
            subtitle: linux.tunSubtitle === LinuxCardController.InstallForTun ? L10n.installForTunMode
                : linux.tunSubtitle === LinuxCardController.LaunchInstalled ? L10n.launchInstalledTunRuntime
                : linux.tunSubtitle === LinuxCardController.SystemTunnel ? L10n.tunModeShortDesc
                : L10n.tunModeRequiresAdmin
            selected: linux.tunEffective
            unavailable: linux.tunUnavailable
            // The chip's deep blue does not read on a dark card: the theme's blue there.
            tint: AppTheme.dark ? AppTheme.accent : AppTheme.tunChip
            onTapped: linux.tapTun()
        }
        ModeTile {
            id: proxyTile
            objectName: "linuxProxyTile"
            width: (tiles.width - tiles.spacing) / 2
            height: tiles.tileHeight
            glyph: "⇄"
            title: L10n.proxyMode
            subtitle: L10n.proxyModeShortDesc
            selected: linux.proxySelected
            tint: AppTheme.proxyChip
            onTapped: linux.tapProxy()
        }
    }
    OverrideLockLabel {
        objectName: "linuxModeLockLabel"
        text: linux.locked ? linux.lockCaption : ""
    }

    // An install runs: the password prompt comes from the system.
    Rectangle {
        objectName: "linuxInstallWaitBox"
        visible: linux.installingRuntime
        width: parent.width
        implicitHeight: waitRow.implicitHeight + 2 * AppTheme.spacingSm
        radius: AppTheme.radiusSmall
        color: SettingsKit.errorFill
        Row {
            id: waitRow
            x: AppTheme.spacingSm
            y: AppTheme.spacingSm
            width: parent.width - 2 * x
            spacing: AppTheme.spacingSm
            CircularProgress {
                width: SettingsKit.iconSize(AppTheme.fontBody)
                height: width
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width - SettingsKit.iconSize(AppTheme.fontBody) - parent.spacing
                text: L10n.tunModeElevationWait
                color: SettingsKit.errorText
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    // No rights outside an AppImage: the note and Request.
    Rectangle {
        objectName: "linuxRequestNote"
        visible: linux.showRequestNote
        width: parent.width
        implicitHeight: noteRow.implicitHeight + 2 * AppTheme.spacingSm
        radius: AppTheme.radiusSmall
        color: SettingsKit.warningFill
        Row {
            id: noteRow
            x: AppTheme.spacingSm
            y: AppTheme.spacingSm
            width: parent.width - 2 * x
            spacing: AppTheme.spacingSm
            Text {
                textFormat: Text.PlainText
                id: noteMark
                text: "ⓘ"
                color: SettingsKit.warningText
                font.pixelSize: SettingsKit.iconSize(AppTheme.fontBody)
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width - noteMark.width - requestButton.width - 2 * parent.spacing
                text: L10n.tunModeRequiresRootOrCapability
                color: SettingsKit.warningText
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                anchors.verticalCenter: parent.verticalCenter
            }
            SecondaryButton {
                id: requestButton
                objectName: "linuxRequestButton"
                flat: true
                enabled: !linux.requestingElevation
                text: (linux.requestingElevation ? "… " : "") + L10n.requestPrivileges
                anchors.verticalCenter: parent.verticalCenter
                onClicked: linux.requestPrivileges()
            }
        }
    }

    SettingsToggleRow {
        objectName: "linuxAutoConfigureProxyRow"
        title: L10n.autoConfigureSystemProxy
        // In TUN mode the switch stays visible but does nothing until proxy mode is back.
        subtitle: linux.tunEffective ? L10n.autoConfigureProxyInactiveInTunMode : L10n.autoConfigureProxyDescription
        enabled: !linux.tunEffective
        checked: linux.autoConfigureProxy
        onToggled: on => linux.setAutoConfigureProxy(on)
    }

    Caption {
        text: L10n.tunModeDescriptionLinux
    }
}
