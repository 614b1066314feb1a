import QtQuick
import QuorbixNet

// A validation or failure line under a form: hidden while empty, aligned to the start edge.
Text {
    textFormat: Text.PlainText
    width: parent ? parent.width : implicitWidth
    visible: text.length > 0
    color: AppTheme.error
    font.pixelSize: AppTheme.fontSmall
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignLeft
}
