#pragma once
// The single transient message line of the application (info, success, error). The root view
// renders whatever message is current.
#include "core/time/clock.h"

#include <QObject>
#include <QString>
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

public:
    static constexpr qint64 kDefaultDurationMs = 4000;
    static constexpr qint64 kDuplicateWindowMs = 2000;

    explicit SnackbarService(Clock* clock = nullptr, QObject* parent = nullptr);
    ~SnackbarService() override;
    static SnackbarService& instance();

    // A blank message is ignored, and so is the same message again within 2 s.
    void showError(const QString& message, qint64 durationMs = kDefaultDurationMs);
    void showInfo(const QString& message, qint64 durationMs = kDefaultDurationMs);
    void showSuccess(const QString& message, qint64 durationMs = kDefaultDurationMs);
    Q_INVOKABLE void hide();

    bool visible() const { return _visible; }
    QString text() const { return _text; }
    SnackbarVariant variant() const { return _variant; }

signals:
    void changed();

private:
    void show(SnackbarVariant variant, const QString& message, qint64 durationMs);
    Clock& clock() const { return _clock ? *_clock : Clock::instance(); }

    Clock* _clock;
    bool _visible = false;
    QString _text;
    SnackbarVariant _variant = SnackbarVariant::info;
    Clock::TimerId _hideTimer = 0;
    QString _lastText;
    std::optional<qint64> _lastShownAtMs;
};

} // namespace qn
