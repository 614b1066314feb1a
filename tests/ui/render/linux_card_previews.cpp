// The Linux connection-mode card on its own (the settings screen places it on its first tab):
// without rights, with rights in TUN mode, inside an AppImage before and during the runtime
// install, locked by the remote configuration, and in Arabic.
#include "app/l10n_qml.h"
#include "app/root_view.h"
#include "app_localizations.h"
#include "controllers/locale_controller.h"
#include "models/saved_settings.h"
#include "preview_registry.h"
#include "screens/settings/linux_card_controller.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Turns null by itself if the stage is destroyed along with the window's content, so hideCard
// cannot delete it twice.
QPointer<QQuickItem> g_stage;

// The card's width follows its parent's until it reaches the settings column's maximum, so the
// stage must be given the window's size after creation.
const char* kStage = R"QML(
import QtQuick
import QuorbixNet
Rectangle {
    objectName: "linuxCardStage"
    color: AppTheme.backgroundColor
    LinuxCard {
        x: AppTheme.spacingLg
        y: AppTheme.spacingLg
        width: Math.min(parent.width - 2 * AppTheme.spacingLg, SettingsKit.maxColumnWidth)
    }
}
)QML";

void showCard(const PreviewContext& c, LinuxCardController::PreviewState state, const QString& locale = "en") {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    QQmlEngine* engine = qmlEngine(c.window);
    // A window not created from QML has no engine of its own; the first item inside it can still
    // lead to one.
    if (!engine && !c.window->contentItem()->childItems().isEmpty()) engine = qmlEngine(c.window->contentItem()->childItems().first());
    if (!engine) {
        qWarning("linux card preview: no QML engine");
        return;
    }
    QQmlComponent component(engine);
    // The source comes from the string; the URL serves as its base address and as the name shown
    // in error messages.
    component.setData(kStage, QUrl(QStringLiteral("qrc:/preview/LinuxCardStage.qml")));
    auto* stage = qobject_cast<QQuickItem*>(component.create());
    if (!stage) {
        qWarning("%s", qPrintable(component.errorString()));
        return;
    }
    // Two different parents: the QObject parent owns the stage, the parent item puts it into the
    // scene. The visual parent alone would not delete it, and the owner alone would not draw it.
    stage->setParent(c.window->contentItem());
    stage->setParentItem(c.window->contentItem());
    stage->setSize(c.window->size());
    // Raised above its siblings, so the stage's background covers whatever screen the window is
    // showing.
    stage->setZ(1000);
    g_stage = stage;
    if (auto* ctrl = stage->findChild<LinuxCardController*>()) ctrl->preview(std::move(state));
}

void hideCard() {
    // Deleted at once rather than later, so no card remains when the next state is shown. Deleting
    // null is harmless when showCard gave up early.
    delete g_stage.data();
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
}

PreviewState cardState(const QString& name, std::function<void(const PreviewContext&)> show) {
    return PreviewState{.name = name, .screen = QStringLiteral("linux_card"), .expectVisible = QStringLiteral("linuxCard"),
                        .show = std::move(show), .hide = hideCard};
}

LinuxCardController::PreviewState notAdmin() {
    LinuxCardController::PreviewState s;
    s.settings.linuxIsAdmin = false;
    return s;
}

LinuxCardController::PreviewState adminTun() {
    LinuxCardController::PreviewState s;
    s.settings.linuxIsAdmin = true;
    s.settings.linuxUseTunMode = true;
    return s;
}

LinuxCardController::PreviewState appImage(bool installing) {
    LinuxCardController::PreviewState s;
    s.settings.linuxIsAdmin = false;
    s.fromAppImage = true;
    s.installing = installing;
    s.runtime = LinuxAppImageRuntimeStatus{};
    return s;
}

LinuxCardController::PreviewState locked() {
    // Starts from the admin state and turns TUN off, so the lock is shown over the other mode.
    LinuxCardController::PreviewState s = adminTun();
    s.settings.linuxUseTunMode = false;
    // As an argument of showCard this is evaluated before showCard sets the language, so the
    // caption uses the one already in force.
    s.lockCaption = appLocalizationsQml()->catalogue().managedByAdminReason(QStringLiteral("Company network policy"));
    return s;
}

QList<PreviewState> states() {
    QList<PreviewState> list;
    // The card's state is built inside the function, when shown, not during start-up registration.
    list.append(cardState("linux_card_not_admin", [](const PreviewContext& c) { showCard(c, notAdmin()); }));
    list.append(cardState("linux_card_admin_tun", [](const PreviewContext& c) { showCard(c, adminTun()); }));
    list.append(cardState("linux_card_appimage", [](const PreviewContext& c) { showCard(c, appImage(false)); }));
    list.append(cardState("linux_card_appimage_installing", [](const PreviewContext& c) { showCard(c, appImage(true)); }));
    list.append(cardState("linux_card_locked", [](const PreviewContext& c) { showCard(c, locked()); }));
    list.append(cardState("linux_card_not_admin_ar", [](const PreviewContext& c) { showCard(c, notAdmin(), "ar"); }));
    list.append(cardState("linux_card_appimage_installing_ar", [](const PreviewContext& c) { showCard(c, appImage(true), "ar"); }));
    return list;
}

const Registrar registrar(states());

} // namespace
} // namespace qn::preview
