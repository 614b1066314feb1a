// The languages menu opened from the navigation (the rail at desktop width, the drawer on a phone),
// in English and with Persian chosen, so every language's row (flag, name, tick) can be looked at.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace qn::preview {
namespace {

void showMenu(const PreviewContext& context, const QString& locale) {
    if (!locale.isEmpty()) RootView::instance()->localeController()->setCurrentLocale(locale);
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool phone = context.window->width() < 768;
    if (phone)
        if (QObject* page = context.window->findChild<QObject*>(QStringLiteral("homePage"))) QMetaObject::invokeMethod(page, "openDrawerNow");
    // The menu of the navigation shown: the drawer's on a phone, the rail's otherwise.
    const QString nav = phone ? QStringLiteral("drawerNavigation") : QStringLiteral("navigationRail");
    for (QObject* menu : context.window->findChildren<QObject*>(QStringLiteral("languageMenu"))) {
        for (QObject* p = menu->parent(); p; p = p->parent()) {
            if (p->objectName() != nav) continue;
            QMetaObject::invokeMethod(menu, "open");
            return;
        }
    }
}

// Leaving home takes the navigation and its menu with it.
void rest() {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

QList<PreviewState> languageMenuStates() {
    QList<PreviewState> list;
    for (const QString& locale : {QString(), QStringLiteral("fa")}) {
        list.append(PreviewState{
            .name = locale.isEmpty() ? QStringLiteral("language_menu") : QStringLiteral("language_menu_") + locale,
            .screen = QStringLiteral("language_menu"),
            .expectVisible = QStringLiteral("languageMenu"),
            .show = [locale](const PreviewContext& c) { showMenu(c, locale); },
            .hide = rest,
        });
    }
    return list;
}

const Registrar registrar(languageMenuStates());

} // namespace
} // namespace qn::preview
