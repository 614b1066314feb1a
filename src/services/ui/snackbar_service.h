#pragma once
// The single transient message line of the application (info, success, error). The root view
// renders whatever message is current.
#include "core/time/clock.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

// The kinds of message; views read the kind as a typed value, never by its name.
struct SnackbarVariants {
    Q_GADGET

public:
    enum class Variant { info, success, error };
    Q_ENUM(Variant)
};
using SnackbarVariant = SnackbarVariants::Variant;

class SnackbarService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(qn::SnackbarVariants::Variant variant READ variant NOTIFY changed)
    // The label of the message's button; empty: no button. Every button closes the message.
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)

public:
    static constexpr qint64 kDefaultDurationMs = 4000;
    static constexpr qint64 kDuplicateWindowMs = 2000;
    // Entries of the duplicate table older than this are pruned after each shown message.
    static constexpr qint64 kDuplicateTableLifeMs = 60000;
    static constexpr qint64 kApiPathHintDurationMs = 30000;
    // The most of a message that is laid out (a refusal of the service may be of any length).
    static constexpr qsizetype kSnackbarMaxText = 500;

    explicit SnackbarService(Clock& clock, QObject* parent = nullptr);
    ~SnackbarService() override;
    static SnackbarService& instance();

    // A blank message is ignored, and so is a message of the same kind and text (letter case and
    // runs of white space aside) within the throttle window of the last shown one; a window of 0
    // shows every call. Errors carry a "Dismiss" button.
    void show(SnackbarVariant variant, const QString& message, qint64 durationMs = kDefaultDurationMs,
              qint64 throttleMs = kDuplicateWindowMs, const QString& actionLabel = {});
    void showError(const QString& message, qint64 durationMs = kDefaultDurationMs, qint64 throttleMs = kDuplicateWindowMs);
    void showInfo(const QString& message, qint64 durationMs = kDefaultDurationMs, qint64 throttleMs = kDuplicateWindowMs,
                  const QString& actionLabel = {});
    void showSuccess(const QString& message, qint64 durationMs = kDefaultDurationMs);
    Q_INVOKABLE void hide();
    // The message's button: closes the message.
    Q_INVOKABLE void triggerAction() { hide(); }
    // True, and a 30 s hint shown (the fallback when the hint is blank), when the error says that
    // no working API path is available.
    bool showApiPathHintIfNeeded(const QString& error, const QString& hint, const QString& actionLabel,
                                 const QString& fallbackHint);

    // The words of an error's own button in the user's language; without it the button reads "Dismiss".
    void setDismissText(std::function<QString()> text) { _dismissText = std::move(text); }

    // The root view mounts the host; without one nothing shows, but the call still counts as shown
    // for the duplicate check.
    void setHostMounted(bool mounted) { _hostMounted = mounted; }
    static QString throttleKey(SnackbarVariant variant, const QString& message);

    bool visible() const { return _visible; }
    QString text() const { return _text; }
    SnackbarVariant variant() const { return _variant; }
    QString actionLabel() const { return _actionLabel; }

signals:
    void changed();

private:
    Clock& clock() const { return *_clock; }

    Clock* _clock;
    bool _visible = false;
    QString _text;
    SnackbarVariant _variant = SnackbarVariant::info;
    Clock::TimerId _hideTimer = 0;
    QString _actionLabel;
    std::function<QString()> _dismissText;
    bool _hostMounted = true;
    // Throttle key -> when a message with it was last handed to the host.
    QHash<QString, qint64> _lastShown;
};

} // namespace qn
