#pragma once
// What the account state has to tell the user, as typed notices: the views' presenter words and
// shows them. Without a presenter (services on their own) nothing is told.
#include "core/async/task.h"

namespace qn {

class AccountNotices {
public:
    virtual ~AccountNotices() = default;
    // The package changed under the selected node: an automatic node was chosen for the new
    // package, or none could be and a server must be picked.
    virtual void productChangedNodeReselected(bool autoSelected) = 0;
    // The desktop has no usable network connection; completes when the user has seen it.
    virtual Task<> networkUnavailable() = 0;

    static AccountNotices* current();
    static void setCurrent(AccountNotices* notices);
};

} // namespace qn
