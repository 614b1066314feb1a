#pragma once
// Tells the user which features were switched off after repeated unexpected shutdowns and asks
// whether to turn them back on. The view renders the open question; the answer comes back to
// whoever awaited show(). The home screen asks once per start while a restore-pending record exists.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#endif

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class AppCrashDetectionService;
class AppStateService;
class Navigator;
class SnackbarService;

class CrashRecoveryDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, reached through ViewContext")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool clashApi READ clashApi NOTIFY changed)
    Q_PROPERTY(bool ipDetection READ ipDetection NOTIFY changed)
    Q_PROPERTY(bool inferred READ inferred NOTIFY changed)

public:
    // One per root, owned by the ViewContext; instance() is the root's and fails loudly without one.
    explicit CrashRecoveryDialog(QObject* parent);
    static CrashRecoveryDialog* instance();

    // True ("Turn back on"), false ("Keep off"), or none when closed without a choice. A dialog
    // still open when another is asked for closes without a choice.
    Task<std::optional<bool>> show(bool clashApi, bool inferred, bool ipDetection);
    Q_INVOKABLE void keepOff() { close(false); }
    Q_INVOKABLE void turnBackOn() { close(true); }
    Q_INVOKABLE void dismiss() { close(std::nullopt); }

    bool isOpen() const { return _open; }
    bool clashApi() const { return _clashApi; }
    bool ipDetection() const { return _ipDetection; }
    bool inferred() const { return _inferred; }

    // The home screen's prompt. It runs once per process, when both the home screen has been shown
    // and this start's crash-loop check has finished (the record is only then final).
    struct PromptServices {
        AppCrashDetectionService* crashDetection = nullptr;  // handed by the views' context
        AppStateService* appState = nullptr;
        SnackbarService* snackbar = nullptr;
        Navigator* navigator = nullptr;  // unset: the root view's
    };
    void setPromptServices(PromptServices services) { _services = services; }
    Q_INVOKABLE void homeShown();
    void crashCheckFinished();
    // One prompt: reads the record, asks, hands a choice to the application state and, after
    // "Turn back on" took effect while home still shows, says so.
    Task<> runPrompt();

signals:
    void changed();

private:
    void close(std::optional<bool> answer);
    void maybePrompt();
    bool homeStillShown() const;

    bool _open = false;
    bool _clashApi = false;
    bool _ipDetection = false;
    bool _inferred = false;
    std::optional<Completer<std::optional<bool>>> _pending;

    PromptServices _services;
    bool _homeShown = false;
    bool _crashCheckFinished = false;
    bool _prompted = false;
};

} // namespace qn
