import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The node picker: the package selector, then the package's nodes as a flat list (automatic
// nodes first) or in collapsible groups, with refresh and a latency test. A tap commits the node
// and closes the page. On tablets and desktops it sits beside the side rail, which highlights
// servers and whose actions lead back to the home screen; on phones it stands alone with a back
// control.
ResponsiveLayout {
    id: shellFrame
    objectName: "serverListPage"
    showBar: false
    pageEntry: ShellController.Servers

    ServerListController {
        id: servers
        objectName: "serverListController"
        context: ViewContext
        darkTheme: AppTheme.dark
    }
    Component.onCompleted: servers.load()
    Component.onDestruction: servers.unload()

    PageScaffold {
        id: page
        anchors.fill: parent
        // As wide as the other list pages: a wide row keeps its name and latency on one line.
        maxContentWidth: AppTheme.pageMaxWidth

        Item {
            anchors.fill: parent
            LayoutMirroring.enabled: ViewContext.rootView.layoutDirection === Qt.RightToLeft
            LayoutMirroring.childrenInherit: true

            Text {
                textFormat: Text.PlainText
                objectName: "serverListNoPackages"
                anchors.centerIn: parent
                visible: servers.state === ServerListController.NoPackages
                text: L10n.noValidPackages
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontBody
            }

            Item {
                id: frame
                anchors.fill: parent

                Row {
                    id: bar
                    objectName: "serverListBar"
                    x: (parent.width - page.contentWidth) / 2
                    y: AppTheme.spacingLg
                    width: page.contentWidth
                    height: AppTheme.controlHeight
                    spacing: AppTheme.spacingSm
                    SecondaryButton {
                        id: back
                        objectName: "serverListBack"
                        visible: shellFrame.phone
                        flat: true
                        width: AppTheme.controlHeight
                        leftPadding: 0  // a glyph alone: the label's padding would leave it no room
                        rightPadding: 0
                        text: ViewContext.rootView.layoutDirection === Qt.RightToLeft ? "\u2192" : "\u2190"
                        Accessible.name: L10n.back
                        onClicked: ViewContext.navigator.goBack()
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: bar.width - (back.visible ? 4 : 3) * (AppTheme.controlHeight + AppTheme.spacingSm)
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        text: L10n.serverSelection
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontTitle
                        font.weight: Font.DemiBold
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: AppTheme.fontBody
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                    SecondaryButton {
                        objectName: "viewToggle"
                        flat: true
                        width: AppTheme.controlHeight
                        leftPadding: 0  // a glyph alone: the label's padding would leave it no room
                        rightPadding: 0
                        enabled: !servers.switchingView
                        text: servers.grouped ? "\u2630" : "\u25A6"
                        ToolTip.visible: hovered
                        ToolTip.text: servers.grouped ? L10n.switchToListView : L10n.switchToGroupedView
                        Accessible.name: ToolTip.text
                        onClicked: servers.toggleView()
                    }
                    SecondaryButton {
                        objectName: "serverListRefresh"
                        flat: true
                        width: AppTheme.controlHeight
                        leftPadding: 0  // a glyph alone: the label's padding would leave it no room
                        rightPadding: 0
                        enabled: !servers.refreshing
                        text: servers.refreshing ? "\u2026" : "\u21BB"
                        ToolTip.visible: hovered
                        ToolTip.text: L10n.forceRefreshServerList
                        Accessible.name: ToolTip.text
                        onClicked: servers.refresh()
                    }
                    SecondaryButton {
                        objectName: "serverListTestPing"
                        flat: true
                        width: AppTheme.controlHeight
                        leftPadding: 0  // a glyph alone: the label's padding would leave it no room
                        rightPadding: 0
                        enabled: !servers.testingLatency
                        text: "\u26A1"
                        ToolTip.visible: hovered
                        ToolTip.text: L10n.testPing
                        Accessible.name: ToolTip.text
                        onClicked: servers.testLatency()
                    }
                }

                PackageSelector {
                    id: selector
                    objectName: "packageSelector"
                    x: bar.x
                    anchors.top: bar.bottom
                    anchors.topMargin: AppTheme.spacingMd
                    width: page.contentWidth
                    // Without a package to offer only the bar stays: back and refresh.
                    visible: servers.state !== ServerListController.NoServers && servers.state !== ServerListController.NoPackages
                    controller: servers
                }

                // The latency test: how far it is, then how many nodes answered.
                Column {
                    id: latencyLine
                    objectName: "serverListLatency"
                    x: bar.x
                    anchors.top: selector.bottom
                    anchors.topMargin: visible ? AppTheme.spacingSm : 0
                    width: page.contentWidth
                    height: visible ? implicitHeight : 0
                    visible: servers.latencyStatus.length > 0 && servers.state === ServerListController.Ready
                    spacing: AppTheme.spacingXs
                    Text {
                        textFormat: Text.PlainText
                        objectName: "serverListLatencyText"
                        width: parent.width
                        text: servers.latencyStatus
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    Rectangle {
                        objectName: "serverListLatencyProgress"
                        visible: servers.latencyProgress >= 0
                        width: parent.width
                        height: AppTheme.spacingXs
                        radius: height / 2
                        color: AppTheme.divider
                        Rectangle {
                            width: parent.width * Math.max(0, servers.latencyProgress)
                            height: parent.height
                            radius: parent.radius
                            color: AppTheme.accent
                        }
                    }
                }

                CircularProgress {
                    objectName: "serverListLoading"
                    anchors.centerIn: parent
                    visible: servers.state === ServerListController.Loading
                }

                Column {
                    objectName: "serverListNoServers"
                    anchors.centerIn: parent
                    width: page.contentWidth
                    visible: servers.state === ServerListController.NoServers
                    spacing: AppTheme.spacingMd
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: "\u{1F5A5}"
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontDisplay
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.noServersTitle
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontTitle
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.noServersMessage
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    SecondaryButton {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "\u21BB"
                        onClicked: servers.refresh()
                    }
                }

                ListView {
                    id: list
                    objectName: "serverList"
                    x: bar.x
                    anchors.top: latencyLine.bottom
                    anchors.topMargin: AppTheme.spacingMd
                    anchors.bottom: parent.bottom
                    width: page.contentWidth
                    visible: servers.state === ServerListController.Ready
                    clip: true
                    spacing: AppTheme.spacingSm
                    cacheBuffer: 1000
                    boundsBehavior: Flickable.DragAndOvershootBounds
                    model: servers.rows
                    onMovementStarted: servers.scrollStarted()
                    onMovementEnded: servers.scrollEnded()
                    onDragEnded: if (list.verticalOvershoot < -AppTheme.controlHeight) servers.refresh()
                    delegate: Loader {
                        id: row
                        required property int index
                        required property int kind
                        required property string name
                        required property string countryCode
                        required property string address
                        required property int port
                        required property string protocol
                        required property bool selected
                        required property bool switching
                        required property string autoNodeId
                        required property string title
                        required property int count
                        required property bool expanded
                        required property string rowObjectName
                        // A group header's card and icon plate (from the list's decoration cache).
                        required property color cardFill
                        required property color cardBorder
                        required property real cardRadius
                        required property color plateStart
                        required property color plateEnd
                        required property color plateShadow
                        required property real plateRadius
                        required property string groupIcon
                        width: ListView.view.width
                        sourceComponent: kind === ServerRowModel.GroupHeader ? groupHeader
                                       : kind === ServerRowModel.CountryHeader ? countryHeader : nodeTile
                        Component {
                            id: nodeTile
                            NodeTile {
                                objectName: row.rowObjectName
                                name: row.name
                                countryCode: row.countryCode
                                address: row.address
                                port: row.port
                                protocol: row.protocol
                                selected: row.selected
                                autoNode: row.kind === ServerRowModel.AutoNode
                                autoNodeId: row.autoNodeId
                                loading: row.switching
                                deferPing: servers.scrolling
                                spread: width > AppTheme.cardMaxWidth
                                onTapped: servers.activate(row.index)
                            }
                        }
                        Component {
                            id: groupHeader
                            Rectangle {
                                objectName: row.rowObjectName
                                implicitHeight: AppTheme.controlHeight + AppTheme.spacingSm
                                radius: row.cardRadius
                                color: row.cardFill
                                border.color: row.cardBorder
                                border.width: 1
                                Accessible.role: Accessible.Button
                                Accessible.name: row.title + L10n.accessibleLabelSeparator + row.count
                                Rectangle {
                                    // The icon plate: the group's two colours, top left to bottom right,
                                    // over a soft shadow of the first one.
                                    id: plate
                                    anchors.left: parent.left
                                    anchors.leftMargin: AppTheme.spacingMd
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: AppTheme.controlHeight * 0.7
                                    height: width
                                    radius: row.plateRadius
                                    gradient: Gradient {
                                        orientation: Gradient.Horizontal
                                        GradientStop { position: 0; color: row.plateStart }
                                        GradientStop { position: 1; color: row.plateEnd }
                                    }
                                    Rectangle {
                                        z: -1
                                        anchors.fill: parent
                                        anchors.topMargin: 2
                                        anchors.bottomMargin: -2
                                        radius: parent.radius
                                        color: row.plateShadow
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.centerIn: parent
                                        text: row.groupIcon
                                        color: AppTheme.labelOn(row.plateStart)
                                        font.pixelSize: AppTheme.fontCaption
                                        font.weight: Font.Bold
                                    }
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.left: plate.right
                                    anchors.leftMargin: AppTheme.spacingSm
                                    anchors.right: arrow.left
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: row.title + " (" + row.count + ")"
                                    color: AppTheme.textPrimary
                                    font.pixelSize: AppTheme.fontBody
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    horizontalAlignment: Text.AlignLeft
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    id: arrow
                                    anchors.right: parent.right
                                    anchors.rightMargin: AppTheme.spacingMd
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u25BE"
                                    rotation: row.expanded ? 180 : 0
                                    color: AppTheme.textSecondary
                                    font.pixelSize: AppTheme.fontBody
                                    Behavior on rotation { NumberAnimation { duration: 200 } }
                                }
                                TapHandler { onTapped: servers.toggleGroup(row.index) }
                            }
                        }
                        Component {
                            id: countryHeader
                            Item {
                                implicitHeight: AppTheme.controlHeight * 0.6
                                CountryFlag {
                                    id: flag
                                    anchors.left: parent.left
                                    anchors.leftMargin: AppTheme.spacingSm
                                    anchors.verticalCenter: parent.verticalCenter
                                    code: row.countryCode
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.left: flag.right
                                    anchors.leftMargin: AppTheme.spacingSm
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: row.title + " (" + row.count + ")"
                                    color: AppTheme.textSecondary
                                    font.pixelSize: AppTheme.fontCaption
                                    horizontalAlignment: Text.AlignLeft
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
