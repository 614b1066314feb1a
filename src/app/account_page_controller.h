#pragma once
// What every account page's controller shares: the ViewContext its page hands it, the page
// services reached through it, the page's own account API client and its notices.
#include "app/view_context.h"
#include "app/wiring_pages.h"
#include "services/account/whmcs_service.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <exception>

namespace qn {

class AppLocalizations;
class UrlLauncher;

// A link tapped in server HTML: opened in the browser only when it is an http(s) address with a
// host; anything else (javascript:, mailto:, relative) opens nothing.
Task<bool> openServerLinkWith(UrlLauncher* launcher, QString url);

class AccountPageController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // The root's context (ViewContext in QML); without page services (previews) the page only renders.
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)

public:
    using QObject::QObject;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    // Tests hand the page services in directly; start false: the page loads nothing by itself.
    void setPages(const PagesServices& pages, bool start = true);

    const PagesServices& pages() const { return _pages; }
    bool hasServices() const { return _pages.ready(); }
    WHMCSService whmcs() const { return WHMCSService(_pages.accountApi); }
    Clock& clock() const;

    // After a wait: the page has gone, or a preview took its services away.
    template <typename T>
    static bool gone(const QPointer<T>& page) {
        return !page || !page->hasServices();
    }
    // Previews show states without a server: the page stops starting or applying loads.
    void detachServices() { _pages = PagesServices{}; }

    static const AppLocalizations& l10n();
    static QString translate(std::exception_ptr error);

    void showError(const QString& text) const;
    void showInfo(const QString& text) const;
    void showSuccess(const QString& text) const;
    void showOverlay(const QString& status) const;
    void hideOverlay() const;
    // The overlay of a context captured before a wait: dismissed even when the page has gone.
    static void hideOverlayIn(const QPointer<ViewContext>& context);
    Navigator* navigator() const { return _context ? _context->navigator() : nullptr; }
    Task<bool> openServerLink(QString url) { return openServerLinkWith(_pages.urls, std::move(url)); }

signals:
    void contextChanged();

protected:
    // The services are in place: start what the page starts with.
    virtual void servicesReady() {}

private:
    QPointer<ViewContext> _context;
    PagesServices _pages;
};

} // namespace qn
