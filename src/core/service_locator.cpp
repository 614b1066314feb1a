/*
 * Holds the single registry, built on first use, and its selective reset.
 */
#include "core/service_locator.h"

namespace qn {

ServiceLocator& ServiceLocator::instance() {
    static ServiceLocator locator;
    return locator;
}

void ServiceLocator::reset() {
    for (auto it = _entries.begin(); it != _entries.end();) {
        // Erasing invalidates the current iterator, so the loop continues from the one erase
        // returns.
        if (it->second.permanent) ++it;
        else it = _entries.erase(it);
    }
}

} // namespace qn
