#pragma once
// Shows the export form of the diagnostics document so the user can select and copy it into a
// support conversation. Works with or without a signed-in account.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#endif
#include "services/telemetry/diagnostics_service.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace qn {

class Clock;
class SnackbarService;

class DiagnosticsDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, reached through ViewContext")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    // The document as JSON indented by two spaces: exactly what Copy puts on the clipboard.
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    enum class Phase { Loading, Failed, Ready };
    Q_ENUM(Phase)
    static constexpr qint64 kComposeTimeoutMs = 5000;

    // One per root, owned by the ViewContext; instance() is the root's and fails loudly without one.
    explicit DiagnosticsDialog(QObject* parent);
    static DiagnosticsDialog* instance();

    // What the document is composed from; the application installs the live services.
    void setSourcesFactory(std::function<DiagnosticsSources()> factory) { _sources = std::move(factory); }
    void setSnackbar(SnackbarService* snackbar) { _snackbar = snackbar; }

    // Opens the dialog (one at a time) and completes when it closes.
    Task<> show();
    // The openers of the sign-in screen, the settings screen and the Linux settings card.
    Q_INVOKABLE void openDialog();
    // Puts the shown text on the clipboard, says so and closes.
    Q_INVOKABLE void copy();
    Q_INVOKABLE void close();

    bool isOpen() const { return _open; }
    Phase phase() const { return _phase; }
    QString text() const { return _text; }
    QString errorText() const { return _errorText; }

signals:
    void changed();

private:
    Task<> _collect(quint64 session, DiagnosticsSources sources);

    std::function<DiagnosticsSources()> _sources;
    SnackbarService* _snackbar = nullptr;
    bool _open = false;
    Phase _phase = Phase::Loading;
    QString _text;
    QString _errorText;
    // Moves on at every open and close, so a late result never reaches another dialog.
    quint64 _session = 0;
    std::optional<Completer<bool>> _closed;
};

} // namespace qn
