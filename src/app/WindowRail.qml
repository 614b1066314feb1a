import QtQuick
import QuorbixNet

// The side rail the window keeps beside pages that do not draw the shell themselves.
ResponsiveNavigation {
    objectName: "navigationRail"
    drawer: false
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: AppTheme.divider
    }
}
