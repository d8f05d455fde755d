#include "platform/socket_owners.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fd.hpp"
#include "platform/proc_info.hpp"

namespace fennox::platform {

namespace {

constexpr std::string_view kSocketLink = "socket:[";
constexpr std::string_view kListenState = "0A";

// The inodes of the sockets among the process's open descriptors.
void add_socket_inodes(std::uint32_t pid, std::set<std::uint64_t>& inodes) {
    const std::string fd_dir = fmt::format("/proc/{}/fd", pid);
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) return;
    std::string target(64, '\0');
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = fd_dir + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n <= 0) continue;
        const std::string_view text(target.data(), static_cast<std::size_t>(n));
        if (!text.starts_with(kSocketLink) || !text.ends_with(']')) continue;
        const std::string_view digits = text.substr(kSocketLink.size(), text.size() - kSocketLink.size() - 1);
        std::uint64_t inode = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) inodes.insert(inode);
    }
    ::closedir(dir);
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        out.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return out;
}

// Each listening socket of /proc/net/tcp or tcp6 ("sl local_address rem_address st ... uid timeout
// inode ...", the local address as hexadecimal "ADDRESS:PORT"), as its inode and port.
template <typename Each>
void each_listening_socket(const char* table, Each each) {
    auto text = read_file(table);
    if (!text) return;
    std::string_view rest = *text;
    bool header = true;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (std::exchange(header, false)) continue;
        const auto fields = words(line);
        if (fields.size() < 10 || fields[3] != kListenState) continue;
        std::uint64_t inode = 0;
        if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode).ec != std::errc()) continue;
        const auto colon = fields[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view hex = fields[1].substr(colon + 1);
        std::uint16_t port = 0;
        if (std::from_chars(hex.data(), hex.data() + hex.size(), port, 16).ec == std::errc()) each(inode, port);
    }
}

void add_listening_ports(const char* table, const std::set<std::uint64_t>& inodes, std::set<std::uint16_t>& ports) {
    each_listening_socket(table, [&](std::uint64_t inode, std::uint16_t port) {
        if (inodes.contains(inode)) ports.insert(port);
    });
}

}  // namespace

std::vector<std::uint16_t> listening_ports_of(const std::vector<std::uint32_t>& pids) {
    std::set<std::uint64_t> inodes;
    for (std::uint32_t pid : pids) add_socket_inodes(pid, inodes);
    std::set<std::uint16_t> ports;
    if (!inodes.empty()) {
        add_listening_ports("/proc/net/tcp", inodes, ports);
        add_listening_ports("/proc/net/tcp6", inodes, ports);
    }
    return {ports.begin(), ports.end()};
}

std::vector<std::uint32_t> listeners_on_port(std::uint16_t port) {
    std::set<std::uint64_t> wanted;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        each_listening_socket(table, [&](std::uint64_t inode, std::uint16_t listening) {
            if (listening == port) wanted.insert(inode);
        });
    }
    std::vector<std::uint32_t> holders;
    if (wanted.empty()) return holders;
    for (std::uint32_t pid : all_process_ids()) {
        std::set<std::uint64_t> inodes;
        add_socket_inodes(pid, inodes);
        if (std::ranges::any_of(inodes, [&](std::uint64_t inode) { return wanted.contains(inode); })) {
            holders.push_back(pid);
        }
    }
    return holders;
}

}  // namespace fennox::platform
