import QtQuick
import QuorbixNet

// A settings row that opens something: the whole row is the tap target, a chevron at the end.
SettingsRow {
    id: row
    signal activated()
    Text {
        textFormat: Text.PlainText
        text: "\u203A"  // mirrored by the text itself in right-to-left
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontTitle
    }
    TapHandler {
        parent: row
        onTapped: row.activated()
    }
}
