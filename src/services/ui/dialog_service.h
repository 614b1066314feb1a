#pragma once
// The application's styled modal dialog as an awaitable service; the view layer renders it.
#include "core/async/task.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace qn {

// The styles of the dialog; views read the kind as a typed value, never by its name.
struct PremiumDialogTypes {
    Q_GADGET

public:
    enum class Type { info, success, warning, error, danger };
    Q_ENUM(Type)
};
using PremiumDialogType = PremiumDialogTypes::Type;

// One button of the dialog; the views read label and style flags.
struct PremiumDialogAction {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label CONSTANT)
    Q_PROPERTY(bool isPrimary MEMBER isPrimary CONSTANT)
    Q_PROPERTY(bool isDangerous MEMBER isDangerous CONSTANT)
    Q_PROPERTY(bool closesDialog MEMBER closesDialog CONSTANT)

public:
    // What `onPressed` is given: the content view's `answer` (what the user entered in it, if
    // anything) and the content view's values, which it may change to say why the dialog stays.
    using Handler = std::function<bool(const QVariant& answer, QVariantMap& contentData)>;

    PremiumDialogAction() = default;
    PremiumDialogAction(QString label, bool isPrimary, bool isDangerous, bool closesDialog, int value, Handler onPressed = {})
        : label(std::move(label)), isPrimary(isPrimary), isDangerous(isDangerous), closesDialog(closesDialog), value(value),
          onPressed(std::move(onPressed)) {}

    QString label;
    bool isPrimary = false;
    bool isDangerous = false;
    // On: the first tap closes the dialog with `value`, and every later tap on any of its buttons
    // is ignored. Off: the dialog stays open and `onPressed` decides; an action it refuses can be
    // tapped again (a check of what was typed).
    bool closesDialog = true;
    int value = 0;  // what the dialog closes with when this action is taken
    // For an action with `closesDialog` off: true closes the dialog with `value` now. Without one
    // the tap does nothing.
    Handler onPressed;
};

struct PremiumDialogRequest {
    QString title;
    QString message;
    PremiumDialogType type = PremiumDialogType::info;
    QList<PremiumDialogAction> actions;
    int maxWidth = 380;
    // A content view shown in place of the message: a view file of the application's QML module
    // ("components/dialogs/ProxyManualConfigContent.qml"), handed `contentData` as its `values`.
    QString content;
    QVariantMap contentData;
    // A header icon of the caller's own (a short glyph), shown in place of the style's; info
    // dialogs show an icon only with one.
    QString icon;
};

class DialogService {
public:
    virtual ~DialogService() = default;

    // True while a mounted window can host a dialog.
    virtual bool hasContext() const = 0;
    // Completes with the value of the action that closed the dialog, or none when it was closed
    // otherwise (barrier tap, window closed).
    virtual Task<std::optional<int>> showCustom(PremiumDialogRequest request) = 0;

    // The process-wide service; null until the view layer installs one.
    static DialogService* current();
    static void setCurrent(DialogService* service);

    // The styled confirmation (info style unless dangerous): true only when the user confirmed.
    // `icon`: a header icon of the caller's own, shown also in the info style.
    static Task<bool> showPremiumConfirmation(DialogService* dialogs, QString cancelLabel, QString confirmLabel,
                                              QString message, QString title, bool isDangerous = false,
                                              QString icon = {});
    // The warning style: true only when the user confirmed.
    static Task<bool> showWarning(DialogService* dialogs, QString cancelLabel, QString confirmLabel, QString message,
                                  QString title);
    // One primary button ("OK" unless given); completes once the dialog has closed.
    static Task<> showPremiumInfo(DialogService* dialogs, QString message, QString title, QString okText = {});
};

} // namespace qn
