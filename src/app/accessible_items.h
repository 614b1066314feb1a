#pragma once
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qn {

// What assistive technology is told of an item beyond what Qt Quick 6.4's own accessibility can
// say: it has no disabled state and no modal state for QML to set, and a popup takes no name or
// description. Set in QML as `AccessibleState.disabled: ...` (a control that cannot act),
// `AccessibleState.modal: ...` (a dialog drawn without a popup) and, on a popup, `AccessibleState.name`
// and `AccessibleState.description`; read by the accessibility factory of installAccessibleItems().
class AccessibleStateAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool disabled READ disabled WRITE setDisabled NOTIFY disabledChanged)
    Q_PROPERTY(bool modal READ modal WRITE setModal NOTIFY modalChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    QML_ANONYMOUS
public:
    explicit AccessibleStateAttached(QObject* item);
    ~AccessibleStateAttached() override;
    bool disabled() const { return _disabled; }
    void setDisabled(bool disabled);
    bool modal() const { return _modal; }
    void setModal(bool modal);
    QString name() const { return _name; }
    void setName(const QString& name);
    QString description() const { return _description; }
    void setDescription(const QString& description);
signals:
    void disabledChanged();
    void modalChanged();
    void nameChanged();
    void descriptionChanged();

private:
    bool _disabled = false;
    bool _modal = false;
    QString _name, _description;
};

class AccessibleState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AccessibleState is an attached property")
    QML_ATTACHED(AccessibleStateAttached)
public:
    static AccessibleStateAttached* qmlAttachedProperties(QObject* object);
};

// Installs, once per process, the factory that wraps every accessible Qt Quick item's interface:
// it adds the states above (and the modal state of a modal popup), names a popup's description,
// refuses every action and edit of an item behind an open modal dialog or marked disabled, lets a
// reader set a text field's text (editable text), and reads a password field as its masked text.
void installAccessibleItems();

// Whether an open modal dialog stands in front of the item, so that it takes no action.
bool behindModalDialog(const QQuickItem* item);

} // namespace qn
