// Every country flag of the image set beside its code, over the sign-in screen: the flag item as
// a server list or a selected-server tile would show it.
#include "app/root_view.h"
#include "preview_registry.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace qn::preview {
namespace {

QPointer<QQuickItem> g_sheet;

void showFlags(const PreviewContext& context) {
    RootView::instance()->navigator().resetTo(Navigator::Route::Login);
    QQmlComponent component(qmlEngine(context.window));
    component.setData(R"(
        import QtQuick
        import QuorbixNet
        Rectangle {
            objectName: "countryFlagSheet"
            anchors.fill: parent
            color: AppTheme.backgroundColor
            Flow {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                Repeater {
                    model: CountryFlags.codes.concat(["uk", "ZZ"])
                    delegate: Column {
                        spacing: 4
                        CountryFlag { code: modelData; flagWidth: 48; flagHeight: 36 }
                        Text { text: modelData; color: AppTheme.textSecondary; font.pixelSize: 11 }
                    }
                }
            }
        })",
                      QUrl(QStringLiteral("qrc:/preview/country_flags.qml")));
    auto* sheet = qobject_cast<QQuickItem*>(component.create());
    if (!sheet) {
        qWarning("country flag sheet: %s", qPrintable(component.errorString()));
        return;
    }
    sheet->setParent(context.window->contentItem());  // the renderer finds items among the window's children
    sheet->setParentItem(context.window->contentItem());
    sheet->setZ(1000);
    g_sheet = sheet;
}

void hideFlags() { delete g_sheet.data(); }

const Registrar registrar({PreviewState{
    .name = QStringLiteral("country_flags"),
    .screen = QStringLiteral("country_flags"),
    .expectVisible = QStringLiteral("countryFlagSheet"),
    .show = showFlags,
    .hide = hideFlags,
}});

} // namespace
} // namespace qn::preview
