import QtQuick
import QuorbixNet

// A country's flag in 4:3, corners rounded by 4. A code the flag set does not have gives an empty
// item of no size; a flag that cannot be drawn gives a grey box with the code.
Item {
    id: root
    property string code
    property real flagWidth: 24
    property real flagHeight: 18
    // Image.PreserveAspectFit (contain), Image.PreserveAspectCrop (cover) or Image.Stretch.
    property int fit: Image.PreserveAspectFit
    readonly property string flagSource: CountryFlags.source(code)
    readonly property bool hasFlag: flagSource !== ""

    objectName: "countryFlag"
    implicitWidth: hasFlag ? flagWidth : 0
    implicitHeight: hasFlag ? flagHeight : 0
    visible: hasFlag

    Image {
        id: image
        readonly property bool contain: root.fit !== Image.PreserveAspectCrop && root.fit !== Image.Stretch
        readonly property real dpr: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        anchors.centerIn: parent
        width: contain ? Math.min(root.width, root.height * 4 / 3) : root.width
        height: contain ? width * 3 / 4 : root.height
        sourceSize: Qt.size(Math.max(1, Math.round(width * dpr)), Math.max(1, Math.round(height * dpr)))
        source: root.hasFlag && width > 0 && height > 0
                ? root.flagSource + (root.fit === Image.Stretch ? "/stretch/" : "/crop/") + (4 * dpr)
                : ""
        smooth: true
    }

    Rectangle {
        objectName: "countryFlagFallback"
        anchors.fill: parent
        visible: image.status === Image.Error
        radius: AppTheme.radiusTiny
        color: AppTheme.flagFallback
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: root.code.trim().toUpperCase()
            color: AppTheme.onAccent
            font.pixelSize: AppTheme.fontMicro
            font.weight: Font.Bold
        }
    }
}
