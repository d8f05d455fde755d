#pragma once
// Which hosts file fennox reads, and its text, read without any privilege (what it holds for a site: site_hosts.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fennox::access {

// The hosts file of the system's resolver, which FENNOX_HOSTS_PATH may stand in for.
inline constexpr std::string_view system_hosts_file = "/etc/hosts";

// What decides which hosts file the helper that fennox starts will write.
struct HelperHostsContext {
    bool root = false;  // fennox runs as root (real and effective uid 0), so it starts the helper itself
    std::optional<std::string> variable;  // FENNOX_HOSTS_PATH

    static HelperHostsContext of_process();
};

// The file the helper started in that context writes: FENNOX_HOSTS_PATH (when valid UTF-8) for root, which starts
// the helper itself and for itself (without the launcher variables its own shell may hold; see run_helper.hpp),
// /etc/hosts otherwise (an ordinary user's helper runs through sudo or pkexec, which lend it root's rights, and
// then it takes no path from its environment).
std::filesystem::path helper_hosts_path(const HelperHostsContext& context);

// helper_hosts_path for this process: the file fennox's checks read.
std::filesystem::path hosts_check_path();

// The text of the hosts file (hosts_check_path): empty when there is none, none when it cannot be read or is not
// UTF-8.
std::optional<std::string> read_hosts_check_file();

}  // namespace fennox::access
