import QtQuick
import QuorbixNet

// A pushed page's top bar: back (when a page lies under it), the title, and actions at the end.
Item {
    id: header
    property string title: ""
    property bool showBack: ViewContext.navigator.depth > 1
    // Set by a page that decides itself whether and how it leaves (backRequested instead of a pop).
    property bool ownsBack: false
    signal backRequested()
    default property alias actions: end.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: AppTheme.controlHeight + AppTheme.spacingMd

    SecondaryButton {
        id: back
        objectName: "pageBackButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        visible: header.showBack
        flat: true
        compact: true
        text: L10n.back
        onClicked: header.ownsBack ? header.backRequested() : ViewContext.navigator.goBack()
    }
    Text {
        textFormat: Text.PlainText
        objectName: "pageTitle"
        anchors.left: back.visible ? back.right : parent.left
        anchors.leftMargin: back.visible ? AppTheme.spacingSm : 0
        anchors.right: end.left
        anchors.rightMargin: AppTheme.spacingSm
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontTitle
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
    }
    Row {
        id: end
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: AppTheme.spacingSm
    }
}
