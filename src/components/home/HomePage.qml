import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Signed-in root screen.
Rectangle {
    objectName: "homePage"
    color: AppTheme.backgroundColor
}
