import QtQuick
import QuorbixNet

// Covers what is under it while short work runs: a progress indicator and a status line on a card
// over the barrier. It takes the taps meant for what is under it, so nothing starts twice.
Rectangle {
    id: mask
    property string status: ""
    // objectName of the status line, for the views that promised one.
    property alias statusObjectName: statusLine.objectName
    anchors.fill: parent
    color: AppTheme.barrier

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
    }
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.spacingXxl, AppTheme.formMaxWidth)
        height: body.implicitHeight + 2 * AppTheme.spacingXl
        radius: AppTheme.radiusLarge
        color: AppTheme.cardColor
        Column {
            id: body
            anchors.centerIn: parent
            width: parent.width - 2 * AppTheme.spacingMd
            spacing: AppTheme.spacingMd
            CircularProgress {
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                textFormat: Text.PlainText
                id: statusLine
                width: parent.width
                visible: text.length > 0
                text: mask.status
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
