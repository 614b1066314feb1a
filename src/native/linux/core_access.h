#pragma once
// Who may run the TUN-capable core copy: root and the users who authorised its install. The copy
// is owned by root with mode 0750 and a POSIX access list naming each of those users; group and
// others get nothing. Shared by the privileged helper and its tests (no Qt here).
#include <cstdint>
#include <vector>

namespace qn::native::linux_host {

inline constexpr uint32_t kNoUser = 0xFFFFFFFFu;

// The users named by the access list of a root-owned file at `path` (none when it has none).
std::vector<uint32_t> authorisedUsers(const char* path);
enum class AccessGrant {
    granted,          // exactly the users (and root) may read and run the file
    noPrivateAccess,  // no access lists here, and no group only that one user is in: root's alone (0700)
    failed,           // the file could not be changed
};
// Sets mode 0750 and an access list that lets exactly `users` (besides root) read and run the
// open file. Without access lists on the file system, a single user's own private group stands in
// (mode 0750); a group shared with others, or several users, is never widened to: the file stays
// root's alone (0700) and the answer says so.
AccessGrant restrictToUsers(int fd, std::vector<uint32_t> users);
// The users an open file's access list names.
std::vector<uint32_t> usersOf(int fd);

} // namespace qn::native::linux_host
