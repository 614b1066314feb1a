#include "app/accessible_items.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QtQml/qqml.h>

namespace qn {

namespace {

// The dialogs drawn without a popup that say they are modal, while they live.
QSet<AccessibleStateAttached*>& modalScopes() {
    static QSet<AccessibleStateAttached*> scopes;
    return scopes;
}

AccessibleStateAttached* attachedState(QObject* object) {
    return qobject_cast<AccessibleStateAttached*>(qmlAttachedPropertiesObject<AccessibleState>(object, false));
}

void announceStateChange(QObject* object, bool disabled, bool modal) {
    if (!QAccessible::isActive() || !object) return;
    QAccessible::State changed;
    changed.disabled = disabled;
    changed.modal = modal;
    QAccessibleStateChangeEvent event(object, changed);
    QAccessible::updateAccessibility(&event);
}

// A popup's text is its item's: the event names the item the reader knows.
void announceTextChange(QObject* object, QAccessible::Event kind) {
    if (!QAccessible::isActive() || !object) return;
    QObject* target = object;
    for (QObject* child : object->children())
        if (child->inherits("QQuickPopupItem")) target = child;
    QAccessibleEvent event(target, kind);
    QAccessible::updateAccessibility(&event);
}

bool isPopupItem(const QQuickItem* item) { return item && item->inherits("QQuickPopupItem"); }

// The popup a popup item draws (Qt Quick Controls make the popup its QObject parent).
QObject* popupOf(const QQuickItem* popupItem) { return popupItem ? popupItem->parent() : nullptr; }

bool isOpenModalPopup(const QQuickItem* item) {
    if (!isPopupItem(item) || !item->isVisible()) return false;
    // From the start of its fade-in (it is not yet "opened" then) until it has gone.
    QObject* popup = popupOf(item);
    return popup && popup->property("modal").toBool();
}

bool within(const QQuickItem* item, const QQuickItem* scope) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (i == scope) return true;
    return false;
}

const QQuickItem* enclosingPopupItem(const QQuickItem* item) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (isPopupItem(i)) return i;
    return nullptr;
}

const QQuickItem* overlayOf(const QQuickWindow* window) {
    if (!window || !window->contentItem()) return nullptr;
    // The content item's parent is the window's root item, which holds the popups' overlay.
    const QQuickItem* root = window->contentItem()->parentItem();
    for (const QQuickItem* child : (root ? root : window->contentItem())->childItems())
        if (child->inherits("QQuickOverlay")) return child;
    return nullptr;
}

// Stacking of the overlay's children: by z, then by order (the later one is drawn over).
bool stackedAbove(const QList<QQuickItem*>& children, const QQuickItem* a, const QQuickItem* b) {
    if (a->z() != b->z()) return a->z() > b->z();
    return children.indexOf(const_cast<QQuickItem*>(a)) > children.indexOf(const_cast<QQuickItem*>(b));
}

// The item's own interface from Qt Quick, made without this factory.
thread_local bool tBypass = false;

// Qt Quick's interface of an item, with what it cannot say added and what must not happen refused.
class AccessibleItem final : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleEditableTextInterface,
                             public QAccessibleTextInterface {
public:
    explicit AccessibleItem(QAccessibleInterface* inner)
        : _inner(inner), _innerId(QAccessible::uniqueId(inner)), _object(inner->object()) {}
    ~AccessibleItem() override {
        // The inner interface sits in the toolkit's cache under its own id; it goes with this one.
        if (QAccessible::accessibleInterface(_innerId) == _inner) QAccessible::deleteAccessibleInterface(_innerId);
    }

    bool isValid() const override { return _object && _inner->isValid(); }
    // Its own copy: when the cache goes at exit, it may delete the inner interface first and then ask this one.
    QObject* object() const override { return _object; }
    QWindow* window() const override { return _inner->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        return _inner->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return _inner->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return _inner->childAt(x, y); }
    QAccessibleInterface* parent() const override { return _inner->parent(); }
    QAccessibleInterface* child(int index) const override { return _inner->child(index); }
    int childCount() const override { return _inner->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return _inner->indexOfChild(child); }
    QString text(QAccessible::Text t) const override {
        // A popup is named and described by what its QML gives the popup.
        if (isPopupItem(item()) && (t == QAccessible::Name || t == QAccessible::Description)) {
            if (AccessibleStateAttached* extra = attachedState(popupOf(item()))) {
                const QString said = t == QAccessible::Name ? extra->name() : extra->description();
                if (!said.isEmpty()) return said;
            }
        }
        return _inner->text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (!refused()) _inner->setText(t, text);
    }
    QRect rect() const override { return _inner->rect(); }
    QAccessible::Role role() const override { return _inner->role(); }
    QAccessible::State state() const override {
        QAccessible::State s = _inner->state();
        if (item() && !item()->isEnabled()) {
            s.disabled = true;
            s.focusable = false;
        }
        if (AccessibleStateAttached* extra = attachedState(object())) {
            if (extra->disabled()) {
                s.disabled = true;
                s.focusable = false;
            }
            if (extra->modal()) s.modal = true;
        }
        if (isPopupItem(item()) && popupOf(item()) && popupOf(item())->property("modal").toBool()) s.modal = true;
        return s;
    }
    QColor foregroundColor() const override { return _inner->foregroundColor(); }
    QColor backgroundColor() const override { return _inner->backgroundColor(); }
    void virtual_hook(int id, void* data) override { _inner->virtual_hook(id, data); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        switch (type) {
        case QAccessible::ActionInterface:
            return _inner->actionInterface() ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
        case QAccessible::EditableTextInterface:
            return editable() ? static_cast<QAccessibleEditableTextInterface*>(this) : nullptr;
        case QAccessible::TextInterface:
            if (masked() && _inner->textInterface()) return static_cast<QAccessibleTextInterface*>(this);
            return _inner->interface_cast(type);
        default:
            return _inner->interface_cast(type);
        }
    }

    // Actions: none while the item is disabled or behind an open modal dialog.
    QStringList actionNames() const override { return refused() ? QStringList() : _inner->actionInterface()->actionNames(); }
    void doAction(const QString& name) override {
        if (refused()) return;
        // Qt Quick Controls 6.4 buttons ignore a reader's Press unless their QML handles it (the
        // action is then listed twice): the press clicks them, as a tap does.
        const QStringList names = _inner->actionInterface()->actionNames();
        if (name == QAccessibleActionInterface::pressAction() && names.count(name) < 2 && object()->inherits("QQuickAbstractButton")) {
            if (item() && item()->isEnabled()) QMetaObject::invokeMethod(object(), "clicked");
            return;
        }
        _inner->actionInterface()->doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return _inner->actionInterface()->keyBindingsForAction(name);
    }
    QString localizedActionName(const QString& name) const override { return _inner->actionInterface()->localizedActionName(name); }
    QString localizedActionDescription(const QString& name) const override {
        return _inner->actionInterface()->localizedActionDescription(name);
    }

    // Editing as typing does it: the field's own insert and remove keep its bindings.
    void deleteText(int start, int end) override {
        if (refused()) return;
        QMetaObject::invokeMethod(object(), "remove", Q_ARG(int, start), Q_ARG(int, end));
    }
    void insertText(int offset, const QString& text) override {
        if (refused()) return;
        QMetaObject::invokeMethod(object(), "insert", Q_ARG(int, offset), Q_ARG(QString, text));
    }
    void replaceText(int start, int end, const QString& text) override {
        if (refused()) return;
        QMetaObject::invokeMethod(object(), "remove", Q_ARG(int, start), Q_ARG(int, end));
        QMetaObject::invokeMethod(object(), "insert", Q_ARG(int, start), Q_ARG(QString, text));
    }

    // A password field reads as the dots it shows, never as the password.
    void selection(int index, int* start, int* end) const override { innerText()->selection(index, start, end); }
    int selectionCount() const override { return innerText()->selectionCount(); }
    void addSelection(int start, int end) override { innerText()->addSelection(start, end); }
    void removeSelection(int index) override { innerText()->removeSelection(index); }
    void setSelection(int index, int start, int end) override { innerText()->setSelection(index, start, end); }
    int cursorPosition() const override { return innerText()->cursorPosition(); }
    void setCursorPosition(int position) override { innerText()->setCursorPosition(position); }
    QString text(int start, int end) const override { return shownText().mid(start, end < 0 ? -1 : end - start); }
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int offset) const override { return innerText()->characterRect(offset); }
    int offsetAtPoint(const QPoint& point) const override { return innerText()->offsetAtPoint(point); }
    void scrollToSubstring(int start, int end) override { innerText()->scrollToSubstring(start, end); }
    QString attributes(int offset, int* start, int* end) const override { return innerText()->attributes(offset, start, end); }

private:
    QQuickItem* item() const { return qobject_cast<QQuickItem*>(object()); }
    bool textField() const {
        const QObject* o = object();
        return o && (o->inherits("QQuickTextInput") || o->inherits("QQuickTextEdit"));
    }
    bool editable() const { return textField() && !object()->property("readOnly").toBool(); }
    // TextInput.Normal is 0; every other echo mode hides what was typed.
    bool masked() const { return object() && object()->inherits("QQuickTextInput") && object()->property("echoMode").toInt() != 0; }
    QString shownText() const { return object() ? object()->property("displayText").toString() : QString(); }
    QAccessibleTextInterface* innerText() const { return _inner->textInterface(); }
    bool refused() const {
        const QQuickItem* i = item();
        if (!i) return false;
        if (!i->isEnabled()) return true;
        if (AccessibleStateAttached* extra = attachedState(object()); extra && extra->disabled()) return true;
        return behindModalDialog(i);
    }

    QAccessibleInterface* _inner;
    QAccessible::Id _innerId;
    QPointer<QObject> _object;
};

QAccessibleInterface* accessibleItemFactory(const QString& className, QObject* object) {
    // Asked first for the object's own class, before the toolkit's factories (Qt Quick's, and the
    // controls' for popups): the toolkit's interface is then made without this factory and wrapped.
    if (tBypass || !qobject_cast<QQuickItem*>(object) || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    tBypass = true;
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    tBypass = false;
    if (!inner) return nullptr;
    return new AccessibleItem(inner);
}

} // namespace

AccessibleStateAttached::AccessibleStateAttached(QObject* item) : QObject(item) {}

AccessibleStateAttached::~AccessibleStateAttached() { modalScopes().remove(this); }

void AccessibleStateAttached::setDisabled(bool disabled) {
    if (_disabled == disabled) return;
    _disabled = disabled;
    announceStateChange(parent(), true, false);
    emit disabledChanged();
}

void AccessibleStateAttached::setModal(bool modal) {
    if (_modal == modal) return;
    _modal = modal;
    if (modal) modalScopes().insert(this);
    else modalScopes().remove(this);
    announceStateChange(parent(), false, true);
    emit modalChanged();
}

void AccessibleStateAttached::setName(const QString& name) {
    if (_name == name) return;
    _name = name;
    announceTextChange(parent(), QAccessible::NameChanged);
    emit nameChanged();
}

void AccessibleStateAttached::setDescription(const QString& description) {
    if (_description == description) return;
    _description = description;
    announceTextChange(parent(), QAccessible::DescriptionChanged);
    emit descriptionChanged();
}

AccessibleStateAttached* AccessibleState::qmlAttachedProperties(QObject* object) { return new AccessibleStateAttached(object); }

bool behindModalDialog(const QQuickItem* item) {
    if (!item) return false;
    const QQuickWindow* window = item->window();
    // The topmost open modal popup, if any: a popup stacked at or above it still takes actions, as
    // does its own barrier.
    if (const QQuickItem* overlay = overlayOf(window)) {
        const QList<QQuickItem*> children = overlay->childItems();
        const QQuickItem* top = nullptr;
        for (const QQuickItem* child : children)
            if (isOpenModalPopup(child) && (!top || stackedAbove(children, child, top))) top = child;
        if (top) {
            if (within(item, top)) return false;
            if (const QQuickItem* own = enclosingPopupItem(item)) return !stackedAbove(children, own, top);
            // The barriers are the overlay's own children beside the popups.
            for (const QQuickItem* i = item; i; i = i->parentItem())
                if (i->parentItem() == overlay) return isPopupItem(i);
            return true;
        }
    }
    // A dialog drawn without a popup: everything outside it waits, except popups over the page.
    for (AccessibleStateAttached* scope : modalScopes()) {
        const auto* dialog = qobject_cast<const QQuickItem*>(scope->parent());
        if (!dialog || !dialog->isVisible() || dialog->window() != window) continue;
        return !within(item, dialog) && !enclosingPopupItem(item);
    }
    return false;
}

void installAccessibleItems() {
    static const bool installed = [] {
        // Qt Quick's own factory was installed when its library loaded; the last installed is asked first.
        QAccessible::installFactory(&accessibleItemFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace qn
