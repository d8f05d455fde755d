#pragma once
// Finding and ending the service processes that an earlier run left behind, through their pid
// files. A process counts as the service only when it is alive (not a zombie), runs one of the
// expected programs (/proc/PID/exe: the exact path, or a program of the service's file names inside
// the runtime cache), has its working folder inside the expected site folder (/proc/PID/cwd; a
// database server moves into its data folder) and runs as our user. A program of the same name
// from elsewhere (the user's own PHP run from the site folder, under a reused pid) is not the service.
// A process the kernel hides from its own user (an nginx that an earlier build started from the
// runtime cache's file once it carried the port capability) counts by its command line instead, as
// platform::process_has_identity says: the service's program, and the site folder after
// `folder_option`; what it started in its process group counts with it.
// Its process group is signalled as a whole only when every member of it passes the same checks;
// otherwise only the members that do are signalled, each by itself.
// When the process the file names is gone, what it started may still run in its process group (an
// nginx worker whose master was killed, php-cgi's children): each member of that group that passes
// the same checks is ended. A file that leads to no such process is stale: it is deleted and
// nothing is killed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pid_file.hpp"
#include "platform/process_identity.hpp"

namespace fennox::supervisor {

struct LeftoverService {
    // The pid file: a decimal process id; white space around it and one leading "+" are accepted.
    std::filesystem::path pid_file;
    // Executables the process may run, compared with /proc/PID/exe after resolving links.
    std::vector<std::filesystem::path> programs;
    // Alternatively, file names the executable may have ("mariadbd"; see program_name_matches), for
    // a leftover of another version of the runtime. A process matches when either list matches.
    std::vector<std::string> program_names;
    // The folder an executable matched by file name must lie in (the runtime cache); when empty, only
    // `programs` count.
    std::filesystem::path program_names_inside;
    // The site folder; the process's working folder must lie inside it.
    std::filesystem::path site_dir;
    // How long the graceful stop may take before the process group is killed.
    std::chrono::milliseconds stop_grace = std::chrono::seconds(3);
    // For a service found by its port rather than its pid file (platform::ProcessIdentity): the TCP
    // port it listens on, and the folders of other sites, whose processes are never this service.
    std::uint16_t listening_port = 0;
    std::vector<std::filesystem::path> foreign_folders;
    // The option after which the program's command line names the site folder ("-p" for nginx's
    // prefix); empty when it names none. See platform::ProcessIdentity::folder_option.
    std::string folder_option;
};

using platform::parse_pid_text;
using platform::program_name_matches;
using platform::write_pid_file;

enum class ReapOutcome {
    NoFile,        // no readable pid file; nothing happened
    Stale,         // the file led to no trusted process; it was deleted, nothing was killed
    Ended,         // the process (and its group) ended; the file was deleted
    StillRunning,  // it survived SIGKILL for the wait; the file was deleted all the same
};

// The checks above, as platform::process_has_identity takes them.
platform::ProcessIdentity leftover_identity(const LeftoverService& service);

// The process id the pid file names when it is trusted (see above); reads only, deletes nothing.
std::optional<std::uint32_t> trusted_leftover_pid(const LeftoverService& service);

// Ends the service the pid file names when it is trusted: SIGTERM to its process group (to the
// trusted members alone when the group holds another process), up to the stop grace, then SIGKILL
// the same way; then deletes the pid file. When that process is gone, the
// trusted members of its group are ended the same way. A stale file is deleted and nothing is
// killed; a missing or unreadable file is left alone. Never fails.
ReapOutcome reap_leftover_service(const LeftoverService& service);

// The processes that hold a socket listening on `service.listening_port` and pass the identity
// checks above, the port standing in for the working folder. Reads only.
std::vector<std::uint32_t> port_listeners(const LeftoverService& service);

// Ends each process that holds a socket listening on `service.listening_port` and passes the
// identity checks above, the port standing in for the working folder (LeftoverService::
// listening_port): the service when its pid file is gone, with its folder or by itself. Each is
// ended as reap_leftover_service ends the process a pid file names (its group when the whole group
// is the service, else its trusted members one by one). Returns those that still run afterwards:
// empty when the port is free of the service.
std::vector<std::uint32_t> end_port_listeners(const LeftoverService& service);

}  // namespace fennox::supervisor
