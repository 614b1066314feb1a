#pragma once
// The dialog service and the message line as the root view renders them: one styled modal dialog
// at a time (later requests wait their turn), answered by the user's tap.
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <deque>
#include <memory>

class QQuickWindow;

namespace qn {

class ViewDialogService final : public QObject, public DialogService {
    Q_OBJECT
    QML_NAMED_ELEMENT(Dialogs)
    QML_UNCREATABLE("one per window, reached through ViewContext")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    // Changes with every dialog, so a tap meant for one never answers the next.
    Q_PROPERTY(int dialogId READ dialogId NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(qn::PremiumDialogTypes::Type kind READ kind NOTIFY changed)
    // The header icon: the caller's own glyph, or a form drawn for the kind.
    Q_PROPERTY(BadgeForm badgeForm READ badgeForm NOTIFY changed)
    Q_PROPERTY(QString badgeGlyph READ badgeGlyph NOTIFY changed)
    // One PremiumDialogAction per button, in order.
    Q_PROPERTY(QVariantList actions READ actions NOTIFY changed)
    Q_PROPERTY(int maxWidth READ maxWidth NOTIFY changed)
    // The content view shown in place of the message (a module file, "" for none) and its values.
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QVariantMap contentData READ contentData NOTIFY changed)
    // A badge only for a custom icon or a kind other than info.
    Q_PROPERTY(bool showBadge READ showBadge NOTIFY changed)

public:
    // What the header icon shows: the caller's glyph, or the kind's own drawn form (warning a
    // triangle, error a circle, danger an octagon, each round an exclamation; success a check
    // mark in a circle).
    enum class BadgeForm { None, Glyph, Check, Triangle, Circle, Octagon };
    Q_ENUM(BadgeForm)

    // One per root, owned by the ViewContext; instance() is the root's and fails loudly without one.
    explicit ViewDialogService(QObject* parent);
    ~ViewDialogService() override;
    static ViewDialogService* instance();

    // The window that hosts the dialogs; none: no dialog can be shown.
    void setHostWindow(QQuickWindow* window);

    bool hasContext() const override;
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override;

    // The user's tap on the button at `index` of dialog `dialogId`, with the content view's
    // answer (what was entered in it). An action that closes the dialog answers it, and later taps
    // are ignored; one that keeps it open asks its handler.
    Q_INVOKABLE void choose(int dialogId, int index, const QVariant& answer = QVariant());
    // Closed without an action (Escape, the window going away).
    Q_INVOKABLE void dismiss();
    // The application is ending: every dialog still asked for closes without an action, so whoever
    // awaits one finishes its work in the shutdown's drain instead of waiting past the process.
    void dismissAll();

    bool isOpen() const { return !_queue.empty(); }
    int dialogId() const;
    QString title() const;
    QString message() const;
    PremiumDialogType kind() const;
    BadgeForm badgeForm() const;
    QString badgeGlyph() const;
    QVariantList actions() const;
    int maxWidth() const;
    QString content() const;
    QVariantMap contentData() const;
    bool showBadge() const;
    // A content view's copy button: the text on the clipboard and "Copied to clipboard".
    Q_INVOKABLE void copyText(const QString& text);

signals:
    void changed();
    // The open dialog's content values changed while it stays open (a refused action said why).
    void contentDataUpdated(int dialogId);

private:
    struct Pending;
    void closeFront(std::optional<int> value);

    QPointer<QQuickWindow> _window;
    std::deque<std::shared_ptr<Pending>> _queue;
    int _nextId = 1;
};

// Installs the root's dialogs and the message line of the window for every service that shows them.
void installViewServices(QQuickWindow* window);

struct SnackbarForeign {
    Q_GADGET
    QML_FOREIGN(qn::SnackbarService)
    QML_NAMED_ELEMENT(Snackbar)
    QML_SINGLETON

public:
    static SnackbarService* create(QQmlEngine*, QJSEngine*) {
        auto* service = &SnackbarService::instance();
        QQmlEngine::setObjectOwnership(service, QQmlEngine::CppOwnership);
        return service;
    }
};

} // namespace qn
