#pragma once
// Per-user directories of the application. Only absolute XDG variables count.
#include <QString>
#include <optional>

namespace qn::paths {

inline constexpr const char* kAppId = "com.zelquist.quorbixnet";

// $XDG_DATA_HOME if absolute, else $HOME/.local/share; empty when neither is usable.
QString dataHome();
// <dataHome>/com.zelquist.quorbixnet
QString appSupportDir();
// <appSupportDir>/preferences.json
QString preferencesFile();
// $XDG_STATE_HOME/quorbixnet if absolute, else $HOME/.local/state/quorbixnet.
QString stateDir();
// $XDG_RUNTIME_DIR/quorbixnet, else <appSupportDir>/runtime; created with mode 0700.
QString privateRuntimeDir();

// Creates the directory (and parents) and sets mode 0700 on the leaf. Refuses a leaf that is a
// symlink or owned by another user. Answers false on failure.
bool ensurePrivateDir(const QString& path);

} // namespace qn::paths
