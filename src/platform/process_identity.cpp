#include "platform/process_identity.hpp"

#include <algorithm>

#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/socket_owners.hpp"

namespace fennox::platform {

namespace {

// Whether the executable `path` (links resolved, as the kernel names it) is one of the expected
// programs.
bool is_expected_program(const std::filesystem::path& path, const ProcessIdentity& identity) {
    for (const auto& program : identity.programs) {
        if (resolved_path(program) == path) return true;
    }
    if (identity.program_names_inside.empty() || !path_inside(path, resolved_path(identity.program_names_inside))) {
        return false;
    }
    std::string file_name = path.filename().string();
    for (const auto& name : identity.program_names) {
        if (program_name_matches(name, file_name)) return true;
    }
    return false;
}

bool runs_expected_program(std::uint32_t pid, const ProcessIdentity& identity) {
    auto exe = process_exe(pid);
    return exe && is_expected_program(exe->path, identity);
}

bool runs_as_us(std::uint32_t pid) {
    auto uids = process_uids(pid);
    auto me = current_uid();
    return uids && uids->real == me && uids->effective == me;
}

// Whether a command line names `folder` right after `option`, compared as words.
bool line_names(const std::string& line, const std::string& option, const std::filesystem::path& folder) {
    const std::string padded = " " + line + " ";
    return padded.find(" " + option + " " + folder.string() + " ") != std::string::npos;
}

// Whether a command line names one of the expected programs by a path of its own: the program it was
// started as, which nginx keeps in its master's title. A path may hold spaces, so each stretch from
// a word that begins with "/" to the end of that word or a later one is taken for one.
bool line_names_program(const std::string& line, const ProcessIdentity& identity) {
    for (std::size_t start = 0; start < line.size(); ++start) {
        if (line[start] != '/' || (start > 0 && line[start - 1] != ' ')) continue;
        for (std::size_t end = line.find(' ', start);; end = line.find(' ', end + 1)) {
            const std::size_t stop = end == std::string::npos ? line.size() : end;
            if (is_expected_program(resolved_path(line.substr(start, stop - start)), identity)) return true;
            if (end == std::string::npos) break;
        }
    }
    return false;
}

// All that tells a hidden process for the service by itself: its command line names the folder
// after the folder option and one of the expected programs.
bool line_names_service(std::uint32_t pid, const ProcessIdentity& identity) {
    if (identity.folder.empty() || identity.folder_option.empty()) return false;
    const auto line = process_command_line(pid);
    return line && line_names(*line, identity.folder_option, identity.folder) && line_names_program(*line, identity);
}

// The identity of a process of ours whose program, folder and sockets are hidden from us (see
// process_has_identity): its own command line, or its parent's, hidden too, in its process group.
// A process cannot choose its parent, and only a process that the service started has it for one.
bool hidden_process_has_identity(std::uint32_t pid, const ProcessIdentity& identity) {
    if (line_names_service(pid, identity)) return true;
    const auto stat = process_stat(pid);
    if (!stat || stat->ppid <= 0) return false;
    const auto parent = static_cast<std::uint32_t>(stat->ppid);
    const auto parent_stat = process_stat(parent);
    return parent_stat && parent_stat->pgid == stat->pgid && process_alive(parent) && runs_as_us(parent) &&
           process_hidden(parent) && line_names_service(parent, identity);
}

// The port clause of the identity: the process listens on the port and works in no foreign folder.
// A process whose working folder cannot be read (it was deleted) works in none.
bool listens_outside_foreign_folders(std::uint32_t pid, const ProcessIdentity& identity) {
    if (identity.listening_port == 0) return false;
    const auto ports = listening_ports_of({pid});
    if (!std::ranges::binary_search(ports, identity.listening_port)) return false;
    const auto cwd = process_cwd(pid);
    if (!cwd) return true;
    return std::ranges::none_of(identity.foreign_folders,
                                [&](const std::filesystem::path& folder) { return path_inside(*cwd, resolved_path(folder)); });
}

}  // namespace

bool command_line_names(std::uint32_t pid, const std::string& option, const std::filesystem::path& folder) {
    auto line = process_command_line(pid);
    return line && line_names(*line, option, folder);
}

bool program_name_matches(std::string_view name, std::string_view file_name) {
    if (name.empty() || !file_name.starts_with(name)) return false;
    std::string_view version = file_name.substr(name.size());
    if (version.empty()) return true;
    if (version.front() < '0' || version.front() > '9') return false;
    return version.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool process_has_identity(std::uint32_t pid, const ProcessIdentity& identity) {
    if (!process_alive(pid) || !runs_as_us(pid)) return false;
    if (process_hidden(pid)) return hidden_process_has_identity(pid, identity);
    if (!runs_expected_program(pid, identity)) return false;
    if (!identity.folder.empty()) {
        if (auto cwd = process_cwd(pid); cwd && path_inside(*cwd, resolved_path(identity.folder))) return true;
        if (!identity.folder_option.empty() && command_line_names(pid, identity.folder_option, identity.folder)) {
            return true;
        }
    }
    return listens_outside_foreign_folders(pid, identity);
}

}  // namespace fennox::platform
