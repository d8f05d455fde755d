/*
 * Answers which process or user is behind a port by matching socket inodes, since the tables carry
 * no process id and the descriptor links carry no port. One helper collects inodes from a
 * process's descriptors, another parses the tables, and the three public queries combine them; the
 * user id query needs the tables alone. Nothing is cached: every call reads /proc again, at
 * slightly different moments for the two sides, so an answer is a snapshot.
 */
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
// TCP_LISTEN (10) as the tables print it, in hexadecimal.
constexpr std::string_view kListenState = "0A";

// The inodes of the sockets among the process's open descriptors.
void add_socket_inodes(std::uint32_t pid, std::set<std::uint64_t>& inodes) {
    const std::string fd_dir = fmt::format("/proc/{}/fd", pid);
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) return;
    // A socket link is at most 29 bytes (8 for the prefix, 20 digits, 1 bracket), so 64 hold it
    // whole; a longer target is cut off and fails the prefix test anyway.
    std::string target(64, '\0');
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = fd_dir + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n <= 0) continue;
        // readlink writes no terminating zero, so the length must come from its result; the buffer
        // may still hold the tail of an earlier link.
        const std::string_view text(target.data(), static_cast<std::size_t>(n));
        if (!text.starts_with(kSocketLink) || !text.ends_with(']')) continue;
        // For "socket:[48213]" this takes 14 - 8 - 1 = 5 characters from position 8. The
        // subtraction cannot wrap: the prefix ends in '[', so a text that also ends in ']' has at
        // least 9.
        const std::string_view digits = text.substr(kSocketLink.size(), text.size() - kSocketLink.size() - 1);
        std::uint64_t inode = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) inodes.insert(inode);
    }
    ::closedir(dir);
}

// Splits at runs of spaces, so column padding yields no empty words. The results point into the
// caller's text and live only as long as it does.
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

// A listening socket as /proc/net/tcp (or tcp6) lists it.
struct Listening {
    std::uint16_t port = 0;
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
    bool takes_loopback = false;  // a connection to 127.0.0.1 on its port reaches it
};

// The local addresses, as the tables print them, whose listener a connection to 127.0.0.1 reaches:
// 127.0.0.1 and the wildcard, and the same as IPv6 (the wildcard, and both as mapped addresses).
// A listener on another address (a LAN address, 127.0.0.2, ::1) neither answers there nor keeps
// anyone from binding 127.0.0.1.
bool takes_loopback(std::string_view address) {
    // Each 32-bit group is printed as a host-order number, so on a little-endian machine the bytes
    // 7F 00 00 01 appear as 0100007F.
    for (std::string_view a : {"0100007F", "00000000", "00000000000000000000000000000000",
                               "0000000000000000FFFF00000100007F", "0000000000000000FFFF000000000000"}) {
        if (address == a) return true;
    }
    return false;
}

// Lines of /proc/net/tcp: "sl local_address rem_address st ... uid timeout inode ...", the local
// address as hexadecimal "ADDRESS:PORT".
std::vector<Listening> listening_sockets(const char* table) {
    std::vector<Listening> out;
    auto text = read_file(table);
    if (!text) return out;
    std::string_view rest = *text;
    bool header = true;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (std::exchange(header, false)) continue;
        const auto fields = words(line);
        // The queue pair and the timer pair are one word each, which puts the uid at index 7 and
        // the inode at 9; the size test must come first.
        if (fields.size() < 10 || fields[3] != kListenState) continue;
        Listening socket;
        if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), socket.inode).ec != std::errc() ||
            std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), socket.uid).ec != std::errc()) {
            continue;
        }
        const auto colon = fields[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view hex = fields[1].substr(colon + 1);
        // The port is printed as a plain number, not byte-swapped like the address: "1F90" is
        // 8080.
        if (std::from_chars(hex.data(), hex.data() + hex.size(), socket.port, 16).ec != std::errc()) continue;
        socket.takes_loopback = takes_loopback(fields[1].substr(0, colon));
        out.push_back(socket);
    }
    return out;
}

std::vector<Listening> all_listening_sockets() {
    auto out = listening_sockets("/proc/net/tcp");
    auto v6 = listening_sockets("/proc/net/tcp6");
    out.insert(out.end(), v6.begin(), v6.end());
    return out;
}

}  // namespace

std::vector<std::uint16_t> listening_ports_of(const std::vector<std::uint32_t>& pids) {
    std::set<std::uint64_t> inodes;
    for (std::uint32_t pid : pids) add_socket_inodes(pid, inodes);
    std::set<std::uint16_t> ports;
    // Without any socket inode nothing can match, so the tables are not read.
    if (!inodes.empty()) {
        for (const Listening& socket : all_listening_sockets()) {
            if (inodes.contains(socket.inode)) ports.insert(socket.port);
        }
    }
    return {ports.begin(), ports.end()};
}

std::vector<std::uint32_t> listening_socket_owners(std::uint16_t port) {
    std::set<std::uint32_t> uids;
    for (const Listening& socket : all_listening_sockets()) {
        if (socket.port == port && socket.takes_loopback) uids.insert(socket.uid);
    }
    return {uids.begin(), uids.end()};
}

std::vector<std::uint32_t> listeners_on_port(std::uint16_t port) {
    std::set<std::uint64_t> wanted;
    for (const Listening& socket : all_listening_sockets()) {
        if (socket.port == port) wanted.insert(socket.inode);
    }
    std::vector<std::uint32_t> holders;
    if (wanted.empty()) return holders;
    for (std::uint32_t pid : all_process_ids()) {
        // A fresh set for each process ties a match to this pid. Processes sharing an inherited
        // listener show the same inode, so each of them is reported.
        std::set<std::uint64_t> inodes;
        add_socket_inodes(pid, inodes);
        if (std::ranges::any_of(inodes, [&](std::uint64_t inode) { return wanted.contains(inode); })) {
            holders.push_back(pid);
        }
    }
    return holders;
}

}  // namespace fennox::platform
