import QtQuick
import QuorbixNet

// Neutral start screen while the account state is computed.
Rectangle {
    objectName: "bootstrapScaffold"
    color: AppTheme.scaffoldBackground

    Column {
        anchors.centerIn: parent
        spacing: AppTheme.spacingXxl

        Item {
            width: AppTheme.iconHero + AppTheme.spacingXxl
            height: AppTheme.iconHero + AppTheme.spacingXxl
            anchors.horizontalCenter: parent.horizontalCenter
            Image {
                id: logo
                objectName: "bootstrapLogo"
                anchors.fill: parent
                source: "../assets/oo.jpg"
                fillMode: Image.PreserveAspectFit
                visible: status === Image.Ready
            }
            ShieldIcon {
                objectName: "bootstrapShield"
                anchors.centerIn: parent
                size: AppTheme.iconHero
                color: AppTheme.primary
                visible: logo.status !== Image.Ready
            }
        }

        CircularProgress {
            objectName: "bootstrapProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            color: AppTheme.primary
            strokeWidth: 2.5
        }
    }
}
