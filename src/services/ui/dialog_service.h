#pragma once
// The application's styled modal dialog as an awaitable service; the view layer renders it.
#include "core/async/task.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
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

public:
    QString label;
    bool isPrimary = false;
    bool isDangerous = false;
    bool oneShot = false;  // later taps are ignored
    int value = 0;         // what the dialog closes with when this action is taken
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
    // A badge glyph of the caller's own; info dialogs show a badge only with one.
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
    static Task<bool> showPremiumConfirmation(DialogService* dialogs, QString cancelLabel, QString confirmLabel,
                                              QString message, QString title, bool isDangerous = false);
    // The warning style: true only when the user confirmed.
    static Task<bool> showWarning(DialogService* dialogs, QString cancelLabel, QString confirmLabel, QString message,
                                  QString title);
    // One primary button ("OK" unless given); completes once the dialog has closed.
    static Task<> showPremiumInfo(DialogService* dialogs, QString message, QString title, QString okText = {});
};

} // namespace qn
