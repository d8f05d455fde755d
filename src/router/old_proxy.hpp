#pragma once
// The front proxy that an earlier run left serving, found through the pid file. Its pid is trusted
// only when the process is alive, runs the expected nginx, works in the router folder and runs as
// our user; a pid file naming anything else is deleted and nothing is signalled.
#include <filesystem>
#include <optional>

#include "platform/process_identity.hpp"
#include "platform/signals.hpp"

namespace fennox::router {

// What the front proxy is: `nginx_exe` (or another nginx of the same runtime cache, when the
// configured version changed since it started), working in the router folder.
platform::ProcessIdentity front_proxy_identity(const std::filesystem::path& nginx_exe,
                                               const std::filesystem::path& prefix_dir);

// The process the pid file names, pinned so that no signal can reach a process that takes over its
// id later; none when the file names no trusted process. A file holding no pid, or a pid that fails
// the identity check, is deleted.
std::optional<platform::PinnedProcess> find_old_proxy(const std::filesystem::path& pid_file,
                                                      const platform::ProcessIdentity& identity);

// Ends the old front proxy and deletes the pid file: asks it to quit (requests in flight finish)
// and waits up to 4 s for its processes to be gone, else ends its whole process group (a worker
// would otherwise keep holding port 80) and waits up to 2 s for port 80 to come free. Never fails.
void end_old_proxy(const platform::PinnedProcess& proxy, const std::filesystem::path& pid_file);

// Ends the process and every process of its group: SIGTERM, a short grace, then SIGKILL. Returns
// once that attempt is over; its outcome is not reported.
void kill_process_tree(const platform::PinnedProcess& process);

}  // namespace fennox::router
