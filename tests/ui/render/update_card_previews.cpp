// The update settings card on its own (the settings screen places it on its updates tab): at
// rest, with a custom mirror, switched off, locked by the remote configuration, and in Arabic.
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "models/saved_settings.h"
#include "preview_registry.h"
#include "screens/settings/settings_controller.h"
#include "screens/settings/update_settings_card_controller.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Shows the update settings card by itself on a stage laid over the preview window. Each state
// builds a SavedSettings value and passes it to showCard, which creates the stage from inline QML,
// attaches it to the window and feeds the values to the card's controller. The stage is remembered
// in g_stage so that hideCard, the shared hide callback, can delete it and return to English.
QPointer<QQuickItem> g_stage;

const char* kStage = R"QML(
import QtQuick
import QuorbixNet
Rectangle {
    objectName: "updateCardStage"
    color: AppTheme.backgroundColor
    UpdateSettingsCard {
        x: AppTheme.spacingLg
        y: AppTheme.spacingLg
        width: parent.width - 2 * AppTheme.spacingLg
    }
}
)QML";

void showCard(const PreviewContext& c, const SavedSettings& settings, bool periodicLocked, bool intervalLocked, const QString& locale = "en") {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    QQmlEngine* engine = qmlEngine(c.window);
    // qmlEngine gives null for an object that QML did not create, which can be true of the window
    // itself; its first child item is then asked instead.
    if (!engine && !c.window->contentItem()->childItems().isEmpty()) engine = qmlEngine(c.window->contentItem()->childItems().first());
    if (!engine) {
        qWarning("update card preview: no QML engine");
        return;
    }
    QQmlComponent component(engine);
    component.setData(kStage, QUrl(QStringLiteral("qrc:/preview/UpdateCardStage.qml")));
    auto* stage = qobject_cast<QQuickItem*>(component.create());
    // create() returns null when the QML has errors, and the cast gives null for a root that is no
    // QQuickItem. Either way nothing is attached, and the component's error text is printed.
    if (!stage) {
        qWarning("%s", qPrintable(component.errorString()));
        return;
    }
    // Two parents with two jobs: the QObject parent owns the stage and deletes it with the window,
    // while the parent item places it in the scene. Without the second it would not be drawn.
    stage->setParent(c.window->contentItem());
    stage->setParentItem(c.window->contentItem());
    stage->setSize(c.window->size());
    // Lifts the stage above sibling items with a lower z, so its background covers the page
    // underneath.
    stage->setZ(1000);
    g_stage = stage;
    if (auto* ctrl = stage->findChild<UpdateSettingsCardController*>()) ctrl->preview(settings, periodicLocked, intervalLocked);
}

void hideCard() {
    // Deleting null does nothing, so this also works after showCard returned early. The QPointer
    // clears itself once the item is gone.
    delete g_stage.data();
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
}

PreviewState cardState(const QString& name, std::function<void(const PreviewContext&)> show) {
    return PreviewState{.name = name, .screen = QStringLiteral("update_card"), .expectVisible = QStringLiteral("updateSettingsCard"),
                        .show = std::move(show), .hide = hideCard};
}

QList<PreviewState> states() {
    QList<PreviewState> list;
    list.append(cardState("update_card", [](const PreviewContext& c) { showCard(c, SavedSettings(), false, false); }));
    list.append(cardState("update_card_custom", [](const PreviewContext& c) {
        SavedSettings s;
        s.githubSourceMode = "custom";
        // Long on purpose, so that the field has to show an address that does not fit on one line.
        s.githubSourceCustomUrl = "https://mirror.example.test/a-rather-long-path/for/the/github/mirror/that/wraps";
        s.refreshInterval = "3d";
        showCard(c, s, false, false);
    }));
    list.append(cardState("update_card_off", [](const PreviewContext& c) {
        SavedSettings s;
        s.enablePeriodicRefresh = false;
        showCard(c, s, false, false);
    }));
    // Default settings with both locks set, so the difference from update_card comes from the
    // locks alone.
    list.append(cardState("update_card_locked", [](const PreviewContext& c) { showCard(c, SavedSettings(), true, true); }));
    list.append(cardState("update_card_ar", [](const PreviewContext& c) { showCard(c, SavedSettings(), false, false, "ar"); }));
    return list;
}

const Registrar registrar(states());

} // namespace
} // namespace qn::preview
