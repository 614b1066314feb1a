#pragma once
// The application-wide styled dialog with a single acknowledging action, for a plain message.
#include "core/async/task.h"

#include <QString>
#include <functional>

namespace qn {

// Kind of the simple message dialog.
enum class DialogType { info, error };

class MessageDialog {
public:
    // okLabel is the action's text in the user's language (the catalogue's `ok`). onOk runs after
    // it was pressed while a window still hosts the dialog. Completes when the dialog is closed;
    // without a dialog host it completes at once.
    static Task<> show(QString title, QString content, QString okLabel, DialogType type, std::function<void()> onOk = {});
};

} // namespace qn
