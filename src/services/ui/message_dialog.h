#pragma once
// The application-wide styled dialog with a single "OK" action, for a plain message.
#include "core/async/task.h"

#include <QString>
#include <functional>

namespace qn {

// Kind of the simple message dialog.
enum class DialogType { info, error };

class MessageDialog {
public:
    // onOk runs after OK was pressed while a window still hosts the dialog. Completes when the
    // dialog is closed; without a dialog host it completes at once.
    static Task<> show(QString title, QString content, DialogType type, std::function<void()> onOk = {});
};

} // namespace qn
