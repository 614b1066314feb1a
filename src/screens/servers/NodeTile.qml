import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The one node tile: flag or automatic mark, the name (and the automatic node's current member),
// the live latency line, and an arrow or a progress circle. Taps go to the owner when enabled.
Rectangle {
    id: tile
    property string name
    // The name line's objectName (the home screen names its tile's line for automation).
    property string nameObjectName: "tileName"
    property string countryCode
    property string address
    property int port: 0
    property string protocol
    property bool selected: false
    property bool autoNode: false
    property string autoNodeId
    property bool loading: false
    property bool tapEnabled: true
    property bool deferPing: false
    property int urlTestLatency: -1
    property string secondLine
    // A wide list row: the latency line stands at the end instead of under the name.
    property bool spread: false
    signal tapped()

    // One button for a reader: the node, its latency, and whether it is the chosen one.
    Accessible.role: Accessible.Button
    Accessible.name: [tile.name, tile.autoNode ? tile.secondLine : "", latency.latencyText, tile.selected ? L10n.accessibleSelected : ""]
                     .filter((part) => part.length > 0).join(L10n.accessibleLabelSeparator)
    Accessible.selectable: true
    Accessible.selected: tile.selected
    AccessibleState.disabled: !tile.tapEnabled
    Accessible.onPressAction: if (tile.tapEnabled) tile.tapped()

    readonly property color foreground: selected ? AppTheme.labelOn(AppTheme.primary) : AppTheme.textPrimary
    readonly property color secondary: selected ? foreground : (AppTheme.dark ? AppTheme.textSecondary : AppTheme.accent)

    implicitHeight: Math.max(64, content.implicitHeight + 2 * AppTheme.spacingMd)
    radius: AppTheme.radiusLarge
    color: selected ? AppTheme.primary : (hover.hovered ? AppTheme.surfaceVariant : AppTheme.cardColor)
    border.color: selected ? AppTheme.primary : AppTheme.divider
    border.width: 1
    LayoutMirroring.enabled: ViewContext.rootView.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    NodeTileController {
        id: latency
        context: ViewContext
        name: tile.name
        address: tile.address
        port: tile.port
        protocol: tile.protocol
        autoNode: tile.autoNode
        autoNodeId: tile.autoNodeId
        selected: tile.selected
        deferPing: tile.deferPing
        urlTestLatency: tile.urlTestLatency
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        enabled: tile.tapEnabled
        onTapped: tile.tapped()
    }

    Rectangle {
        id: avatar
        objectName: "tileAvatar"
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.spacingMd
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: AppTheme.radiusCircular
        color: tile.autoNode && tile.countryCode === "AUTO" ? AppTheme.primary : AppTheme.onAccent
        border.color: AppTheme.divider
        border.width: tile.autoNode && tile.countryCode === "AUTO" ? 0 : 1
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: tile.autoNode && tile.countryCode === "AUTO"
            text: "\u26A1"
            color: AppTheme.labelOn(AppTheme.primary)
            font.pixelSize: AppTheme.fontTitle
        }
        CountryFlag {
            anchors.centerIn: parent
            visible: !(tile.autoNode && tile.countryCode === "AUTO")
            code: tile.countryCode
            flagWidth: 28
            flagHeight: 21
        }
    }

    // The texts. Spread (a wide list row) puts the latency line at the row's end, across from the
    // name, so a wide row reads as one line instead of leaving its middle empty.
    Item {
        id: content
        anchors.left: avatar.right
        anchors.leftMargin: AppTheme.spacingMd
        anchors.right: trailing.left
        anchors.rightMargin: AppTheme.spacingSm
        anchors.verticalCenter: parent.verticalCenter
        implicitHeight: tile.spread ? Math.max(names.implicitHeight, latencyLine.implicitHeight)
                                    : names.implicitHeight + names.spacing + latencyLine.implicitHeight
        height: implicitHeight

        Column {
            id: names
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.topMargin: tile.spread ? (parent.height - implicitHeight) / 2 : 0
            width: parent.width - (tile.spread ? latencyLine.width + AppTheme.spacingMd : 0)
            spacing: AppTheme.spacingXxs
            Text {
                textFormat: Text.PlainText
                objectName: tile.nameObjectName
                width: parent.width
                text: (tile.autoNode ? "\u2605 " : "") + tile.name
                color: tile.foreground
                font.pixelSize: AppTheme.fontBody
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: AppTheme.fontCaption
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                objectName: tile.nameObjectName + "Member"
                width: parent.width
                visible: tile.autoNode && tile.secondLine.length > 0
                text: tile.secondLine
                color: tile.secondary
                font.pixelSize: AppTheme.fontCaption
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
        }
        Text {
            textFormat: Text.PlainText
            id: latencyLine
            objectName: "tileLatency"
            // Placed by position: anchors swapped when a row crosses the breakpoint can meet half
            // applied (top beside verticalCenter, left beside right) and leave the line on the name.
            // Positions are not mirrored, so the row's end is chosen here.
            x: tile.spread && !tile.LayoutMirroring.enabled ? parent.width - width : 0
            y: tile.spread ? (parent.height - height) / 2 : names.y + names.height + names.spacing
            // Spread, at most the part of the row the name can spare.
            width: tile.spread ? Math.min(implicitWidth, parent.width / 2) : parent.width
            text: latency.latencyText
            color: tile.secondary
            font.pixelSize: tile.spread ? AppTheme.fontSmall : AppTheme.fontCaption
            elide: Text.ElideRight
            horizontalAlignment: tile.spread ? Text.AlignRight : Text.AlignLeft
        }
    }

    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacingMd
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        CircularProgress {
            anchors.fill: parent
            visible: tile.loading
            color: tile.foreground
        }
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: !tile.loading
            // A right-to-left paragraph mirrors the angle itself, so it points at the end either way.
            text: "\u203A"
            color: tile.foreground
            font.pixelSize: AppTheme.fontTitle
        }
    }
}
