#pragma once
// The settings a document is generated from: a private copy of the user's settings with the remote
// configuration's overrides applied, and a hop interval and TUN stack the core reads. Applying them
// twice gives the same copy.
#include "models/saved_settings.h"

namespace qn {

class RemoteConfigLookup;

// Without a remote configuration the fleet switches take their built-in defaults.
SavedSettings applyRemoteOverrides(const SavedSettings& settings, const RemoteConfigLookup* remote);

} // namespace qn
