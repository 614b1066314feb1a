#pragma once
// Tells the user that a store failed in a way that stops changes from being saved: every user
// action whose save fails hears of it, but the same notice is shown at most once every few seconds
// (a burst of failed writes is one notice). Storage code reports; the view side attaches what
// shows the message. A report made before anything is attached waits for it.
#include <QtGlobal>
#include <optional>

namespace qn {

class Clock;

enum class StorageFailureKind { preferences, keyValue };

class StorageFailureView {
public:
    virtual ~StorageFailureView() = default;
    virtual void showSavingDisabled(StorageFailureKind kind) = 0;
};

class StorageFailureNotice {
public:
    // Reports within this long of the last notice are folded into it (both kinds say the same).
    static constexpr qint64 kRepeatAfterMs = 5000;

    static StorageFailureNotice& instance();

    // The view is not owned; nullptr detaches it.
    void attach(StorageFailureView* view);
    // Timed on the reporter's clock (every store is handed the application's).
    void report(StorageFailureKind kind, const Clock& clock);
    bool hasReported() const { return _shownAtMs.has_value(); }
#ifdef QN_TEST_BUILD
    void resetForTests();
#endif

private:
    void deliver();

    StorageFailureView* _view = nullptr;
    std::optional<StorageFailureKind> _pending;
    std::optional<qint64> _shownAtMs;  // monotonic time of the last notice (or of the one waiting for the view)
};

} // namespace qn
