#pragma once
// The front proxy that an earlier run left serving. Its processes are found by what they are, not
// only through the pid file: every live process that runs the runtime cache's nginx as our user
// and belongs to the router folder (works in it, or names it as nginx's prefix on its command
// line). A front proxy started with the port capability cannot be looked into that way, even by
// its own user: the kernel hides its program, working folder and descriptors. Its master is taken
// from the pid file instead, when it runs as our user and its command line names the runtime
// cache's nginx and the router folder as nginx's prefix: the rule by which every hidden process of
// ours is told (platform::process_has_identity), which counts that master's workers too. A master
// killed outright leaves its workers serving the old configuration on 80 and 443, and its pid file
// naming no one; those workers are found all the same (those that can be looked into). A pid file
// naming anything else is deleted and nothing is signalled for it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/process_identity.hpp"
#include "platform/signals.hpp"

namespace fennox::router {

// What the front proxy is: `nginx_exe` (or another nginx of the same runtime cache, when the
// configured version changed since it started), working in the router folder or started with it
// as nginx's prefix ("-p").
platform::ProcessIdentity front_proxy_identity(const std::filesystem::path& nginx_exe,
                                               const std::filesystem::path& prefix_dir);

// The processes of an old front proxy, each pinned so that no signal can reach a process that
// takes over its id later.
struct OldProxy {
    std::vector<platform::PinnedProcess> processes;
    // What it was recognised by.
    platform::ProcessIdentity identity;

    bool empty() const { return processes.empty(); }
    std::vector<std::uint32_t> pids() const;
    // Whether a process is part of this front proxy, as the rule for ending its process groups asks
    // (platform::end_service): one of the processes found while it lives, or one with the identity
    // (hidden ones too: a master started with the port capability and its workers).
    bool is_part(std::uint32_t pid) const;
};

// The ids of the live processes with the identity, at the moment of looking (nothing is pinned).
std::vector<std::uint32_t> front_proxy_pids(const platform::ProcessIdentity& identity);

// The master that the pid file names, when the kernel hides it from us and it has the identity all
// the same: alive, our user (real and effective id), its command line naming the runtime cache's
// nginx and the identity's folder after its folder option ("-p {router folder}"). That is all that
// can be seen of a front proxy started with the port capability.
std::optional<std::uint32_t> capable_master(const std::filesystem::path& pid_file,
                                            const platform::ProcessIdentity& identity);

// Every live process with the identity; when there is none, the capable master the pid file names.
// The pid file is deleted when it holds no pid or names a process that is not one of them.
OldProxy find_old_proxy(const std::filesystem::path& pid_file, const platform::ProcessIdentity& identity);

// The ports the old front proxy listens on.
std::vector<std::uint16_t> ports_held(const OldProxy& proxy);

// Ends the old front proxy and deletes the pid file: asks every process of it to quit (requests in
// flight finish) and waits up to 4 s for them to be gone, else ends them (a master with what it
// started in its process group, kill_process_tree) and waits up to 2 s for port 80 to come free.
// Never fails.
void end_old_proxy(const OldProxy& proxy, const std::filesystem::path& pid_file);

// Ends the process and what it started in its process group: SIGTERM, a short grace, then SIGKILL,
// to the whole group only when every live member of it is part of the proxy, else to those parts
// each by itself (platform::end_service). Returns once that attempt is over; its outcome is not
// reported.
void kill_process_tree(const OldProxy& proxy, const platform::PinnedProcess& process);

}  // namespace fennox::router
