import QtQuick
import QuorbixNet

// The home screen's tile of the node the next connection uses (or the tunnel runs on); a tap
// leads to the server list. An unreadable selection shows the error tile, which also leads there.
Item {
    id: root
    objectName: "selectedServerTile"
    implicitHeight: tile.visible ? tile.implicitHeight : errorBox.implicitHeight
    property alias nameObjectName: tile.nameObjectName

    SelectedServerTileController {
        id: selection
        objectName: "selectedServerTileController"
        context: ViewContext
    }

    NodeTile {
        id: tile
        width: parent.width
        visible: !selection.errorTile
        name: selection.name
        countryCode: selection.countryCode
        address: selection.address
        port: selection.port
        protocol: selection.protocol
        autoNode: selection.autoNode
        autoNodeId: selection.autoNodeId
        // The member the core's selector uses now, as the home screen's poll reports it.
        secondLine: selection.memberName
        urlTestLatency: selection.memberLatency
        selected: true
        loading: selection.loading
        tapEnabled: selection.interactive
        onTapped: selection.tap()
    }

    Rectangle {
        id: errorBox
        objectName: "selectedServerError"
        width: parent.width
        visible: selection.errorTile
        implicitHeight: 64
        radius: AppTheme.radiusLarge
        // The error's own colour on a faint wash of it, as every other error box.
        color: AppTheme.faintTint(AppTheme.dangerFill)
        border.color: AppTheme.error
        border.width: 1
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            width: parent.width - 2 * AppTheme.spacingMd
            text: "\u26A0  " + L10n.displayErrorTapToRefresh
            color: AppTheme.error
            font.pixelSize: AppTheme.fontBody
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }
        TapHandler { onTapped: selection.tap() }
    }
}
