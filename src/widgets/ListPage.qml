import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A list screen's body: a progress indicator while loading, a message when empty, the error with a
// retry when loading failed, else the list.
Item {
    id: page
    enum Phase { Loading, Empty, Failed, Ready }
    property int phase: ListPage.Phase.Loading
    property alias model: list.model
    property alias delegate: list.delegate
    property alias list: list
    property string emptyText: ""
    property string errorText: ""
    property string retryText: ""
    signal retry()

    CircularProgress {
        objectName: "listLoading"
        anchors.centerIn: parent
        visible: page.phase === ListPage.Phase.Loading
    }
    Text {
        textFormat: Text.PlainText
        objectName: "listEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.spacingXxl, AppTheme.cardMaxWidth)
        visible: page.phase === ListPage.Phase.Empty
        text: page.emptyText
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontBody
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
    Column {
        objectName: "listError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.spacingXxl, AppTheme.cardMaxWidth)
        visible: page.phase === ListPage.Phase.Failed
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: page.errorText
            color: AppTheme.error
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        SecondaryButton {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.retryText.length > 0
            text: page.retryText
            onClicked: page.retry()
        }
    }
    ListView {
        id: list
        objectName: "listView"
        anchors.fill: parent
        visible: page.phase === ListPage.Phase.Ready
        clip: true
        spacing: AppTheme.spacingSm
    }
}
