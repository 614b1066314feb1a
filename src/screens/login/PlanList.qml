import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The plans offered at registration: loading, the failure with Refresh, none, or one card each.
Column {
    id: list
    property LoginScreenController controller
    property var metrics
    spacing: metrics.planCardMargin

    Rectangle {
        objectName: "planLoading"
        visible: list.controller.planState === LoginScreenController.Loading
        width: parent.width
        height: loadingRow.implicitHeight + 2 * list.metrics.planCardPadding
        radius: list.metrics.planCardRadius
        color: AppTheme.surfaceVariant
        Row {
            id: loadingRow
            anchors.centerIn: parent
            spacing: AppTheme.spacingSm
            BusyIndicator {
                width: list.metrics.planSpinnerSize
                height: list.metrics.planSpinnerSize
                running: parent.parent.visible
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.iapLoadingProducts
                color: AppTheme.textSecondary
                font.pixelSize: list.metrics.planDetailSize
            }
        }
    }
    Text {
        textFormat: Text.PlainText
        objectName: "planError"
        visible: list.controller.planState === LoginScreenController.Error
        width: parent.width
        text: list.controller.planLoadError
        color: AppTheme.warningLabel
        font.pixelSize: list.metrics.planDetailSize
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
    }
    Text {
        textFormat: Text.PlainText
        objectName: "planEmpty"
        visible: list.controller.planState === LoginScreenController.Empty
        width: parent.width
        text: L10n.iapNoProductsAvailable
        color: AppTheme.textSecondary
        font.pixelSize: list.metrics.planDetailSize
        horizontalAlignment: Text.AlignLeft
    }
    SecondaryButton {
        objectName: "planRefresh"
        visible: list.controller.planState === LoginScreenController.Error || list.controller.planState === LoginScreenController.Empty
        flat: true
        compact: true
        text: L10n.refresh
        onClicked: list.controller.refreshPlans()
    }
    Text {
        textFormat: Text.PlainText
        visible: list.controller.planState === LoginScreenController.Ready
        width: parent.width
        text: L10n.iapChoosePlan
        color: AppTheme.textPrimary
        font.pixelSize: list.metrics.planTitleSize
        font.bold: true
        horizontalAlignment: Text.AlignLeft
    }
    Repeater {
        model: list.controller.planState === LoginScreenController.Ready ? list.controller.plans : null
        delegate: Rectangle {
            id: card
            required property int index
            required property string planId
            required property string name
            required property string price
            required property bool selected
            objectName: "planCard_" + index
            width: list.width
            height: cardRow.implicitHeight + 2 * list.metrics.planCardPadding
            radius: list.metrics.planCardRadius
            color: selected ? AppTheme.surfaceVariant : AppTheme.surface
            border.width: selected ? 2 : 1
            border.color: selected ? AppTheme.accent : AppTheme.divider
            Behavior on border.width { NumberAnimation { duration: 200 } }
            Row {
                id: cardRow
                x: list.metrics.planCardPadding
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 2 * list.metrics.planCardPadding
                spacing: AppTheme.spacingSm
                Column {
                    width: parent.width - mark.width - parent.spacing
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: card.name
                        color: AppTheme.textPrimary
                        font.pixelSize: list.metrics.planTitleSize
                        font.bold: true
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: card.price
                        color: AppTheme.textSecondary
                        font.pixelSize: list.metrics.planDetailSize
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Rectangle {
                    id: mark
                    anchors.verticalCenter: parent.verticalCenter
                    width: list.metrics.iconSize
                    height: width
                    radius: width / 2
                    color: card.selected ? AppTheme.accent : AppTheme.transparent
                    border.color: card.selected ? AppTheme.accent : AppTheme.textSecondary
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: card.selected
                        text: "\u2713"
                        color: AppTheme.labelOn(AppTheme.accent)
                        font.pixelSize: AppTheme.fontSmall
                    }
                }
            }
            TapHandler { onTapped: list.controller.selectPlan(card.planId) }
        }
    }
}
