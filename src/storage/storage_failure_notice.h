#pragma once
// Tells the user, once per run, that a store failed in a way that stops changes from being
// saved. Storage code reports; the view side attaches what shows the message. A report made
// before anything is attached waits for it.
#include <optional>

namespace qn {

enum class StorageFailureKind { preferences, keyValue };

class StorageFailureView {
public:
    virtual ~StorageFailureView() = default;
    virtual void showSavingDisabled(StorageFailureKind kind) = 0;
};

class StorageFailureNotice {
public:
    static StorageFailureNotice& instance();

    // The view is not owned; nullptr detaches it.
    void attach(StorageFailureView* view);
    void report(StorageFailureKind kind);
    bool hasReported() const { return _reported; }
#ifdef QN_TEST_BUILD
    void resetForTests();
#endif

private:
    void deliver();

    StorageFailureView* _view = nullptr;
    std::optional<StorageFailureKind> _pending;
    bool _reported = false;
};

} // namespace qn
