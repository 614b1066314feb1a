import QtQuick
import QuorbixNet

// A screen's frame: the page background, its content centred at most `maxContentWidth` wide with
// the side margin of the window class, and an optional busy mask over everything.
Rectangle {
    id: page
    default property alias content: body.data
    property real maxContentWidth: AppTheme.pageMaxWidth
    property bool busy: false
    property string busyStatus: ""
    readonly property real sideMargin: AppTheme.deviceClass(width) === AppTheme.Mobile ? AppTheme.spacingLg
                                     : AppTheme.deviceClass(width) === AppTheme.Tablet ? AppTheme.spacingXxl
                                     : AppTheme.spacingXxxl
    readonly property real contentWidth: Math.min(width - 2 * sideMargin, maxContentWidth)
    color: AppTheme.backgroundColor

    Item {
        id: body
        anchors.fill: parent
    }
    BusyMask {
        id: mask
        visible: page.busy
        status: page.busyStatus
    }
}
