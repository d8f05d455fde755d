#include "platform/process_identity.hpp"

#include <algorithm>

#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/socket_owners.hpp"

namespace fennox::platform {

namespace {

bool runs_expected_program(std::uint32_t pid, const ProcessIdentity& identity) {
    auto exe = process_exe(pid);
    if (!exe) return false;
    for (const auto& program : identity.programs) {
        if (resolved_path(program) == exe->path) return true;
    }
    if (identity.program_names_inside.empty() || !path_inside(exe->path, resolved_path(identity.program_names_inside))) {
        return false;
    }
    std::string file_name = exe->path.filename().string();
    for (const auto& name : identity.program_names) {
        if (program_name_matches(name, file_name)) return true;
    }
    return false;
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
    if (!line) return false;
    const std::string padded = " " + *line + " ";
    return padded.find(" " + option + " " + folder.string() + " ") != std::string::npos;
}

bool program_name_matches(std::string_view name, std::string_view file_name) {
    if (name.empty() || !file_name.starts_with(name)) return false;
    std::string_view version = file_name.substr(name.size());
    if (version.empty()) return true;
    if (version.front() < '0' || version.front() > '9') return false;
    return version.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool process_has_identity(std::uint32_t pid, const ProcessIdentity& identity) {
    if (!process_alive(pid)) return false;
    auto uids = process_uids(pid);
    auto me = current_uid();
    if (!uids || uids->real != me || uids->effective != me) return false;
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
