#pragma once
// The one place where a user's switch of Direct Priority on or off is confirmed, rechecked,
// applied and committed (the home screen's mode selector and the rules settings). One request at
// a time; every refusal and unsaved change is shown on the message line.
#include "core/async/task.h"
#include "models/saved_settings.h"

#include <functional>
#include <optional>

namespace qn {

class DialogService;
class RemoteConfigLookup;
class SnackbarService;
enum class SettingsWriteResult;

enum class DirectPriorityToggleOutcome { enabled, disabled, cancelled, refused, stateChanged, persistFailed, ignoredWhileBusy };

// The commit's answer: the result of a settings write that did not land; none when it did.
struct DirectPriorityCommitOutcome {
    std::optional<SettingsWriteResult> writeResult;
};

class DirectPriorityToggleHandler {
public:
    static constexpr qint64 kRefusalMs = 8000;

    struct Deps {
        std::function<DialogService*()> dialogs;
        SnackbarService& snackbar;
        const RemoteConfigLookup& remote;
    };
    explicit DirectPriorityToggleHandler(Deps deps) : _d(std::move(deps)) {}

    struct Request {
        // Still shown when the confirmation closes; a view gone by then cancels.
        std::function<bool()> mounted;
        // Applies the change to the caller's target settings.
        std::function<void(const std::function<void(SavedSettings&)>&)> mutate;
        // Saves the target (and puts it into force); may throw a Direct Priority refusal.
        std::function<Task<DirectPriorityCommitOutcome>()> commit;
        bool enable = false;
        SavedSettings settings;  // the settings being edited, as they were when the request began
        std::function<std::optional<SavedSettings>()> readLiveSettings;
    };

    bool busy() const { return _busy; }
    Task<DirectPriorityToggleOutcome> request(Request r);

private:
    Task<DirectPriorityToggleOutcome> steps(Request r);
    Task<DirectPriorityToggleOutcome> commit(std::function<Task<DirectPriorityCommitOutcome>()> action, DirectPriorityToggleOutcome success);

    Deps _d;
    bool _busy = false;
};

} // namespace qn
