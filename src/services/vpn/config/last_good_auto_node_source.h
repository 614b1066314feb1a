#pragma once
// The member an automatic node's selector was last seen using with a positive latency, as the
// canonical outbound key the generator compares node outbounds with. Node selection keeps it.
#include "core/async/task.h"

#include <QString>
#include <optional>

namespace qn {

class LastGoodAutoNodeSource {
public:
    virtual ~LastGoodAutoNodeSource() = default;
    // None when nothing was recorded in the last 14 days.
    virtual Task<std::optional<QString>> readCanonicalKey() = 0;
};

} // namespace qn
