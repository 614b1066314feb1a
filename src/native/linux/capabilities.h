#pragma once
// File capabilities and the state of the managed, TUN-capable core copy.
#include <QString>

namespace qn::native::linux_host {

// The file holds CAP_NET_ADMIN as permitted and effective (cap_net_admin+ep).
bool hasCapNetAdmin(const QString& path);

// The managed copy exists, is a regular root-owned file below root-owned directories that nobody
// else can write, and holds the capability.
bool managedCoreReady(const QString& managedPath);

bool runningAsRoot();

} // namespace qn::native::linux_host
