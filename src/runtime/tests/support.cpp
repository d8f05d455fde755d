/*
 * Implements the helpers of the runtime tests. The file helpers throw on failure, whereas run_tool
 * reports trouble as -1 after looking the program up with find_tool. snapshot and escaping_links
 * both walk a tree through list_tree, which gives them sorted relative paths. The descriptor
 * helpers read /proc/self/fd, so they work only on Linux and see the descriptors of all threads in
 * the process.
 */
#include "support.hpp"

#include "platform/spawn.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <openssl/sha.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace fennox::runtime::test {

std::filesystem::path fixtures_dir() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("FENNOX_FIXTURES_DIR"); dir != nullptr && *dir != '\0') return dir;
    return std::filesystem::path(FENNOX_SOURCE_DIR) / "fixtures-cache";
}

bool under_ci() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" or "TRUE" does not.
    return ci != nullptr && std::string_view(ci) == "true";
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    // For an empty file this sets the failure bit of `ss`, which does no harm: str() then returns
    // an empty string.
    ss << in.rdbuf();
    return ss.str();
}

int run_tool(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd,
             const std::optional<std::filesystem::path>& stdout_file) {
    // at() throws on an empty argument vector instead of reading past its end.
    auto program = find_tool(argv.at(0));
    if (!program) return -1;
    platform::SpawnOptions options;
    options.program = *program;
    options.args.assign(argv.begin() + 1, argv.end());
    if (cwd) options.cwd = *cwd;
    if (stdout_file) {
        // The output is opened for appending, so an earlier run's file has to go first.
        std::filesystem::remove(*stdout_file);
        options.out = platform::Stdio::append_to(*stdout_file);
    }
    auto child = platform::spawn(options);
    if (!child) return -1;
    auto status = child->wait();
    // A child that ended without an exit code also gives -1, so callers cannot tell it from a
    // program that was not found.
    if (!status || !status->code) return -1;
    return *status->code;
}

std::optional<std::filesystem::path> find_tool(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Without PATH two usual folders are searched. The first match in order wins.
    std::stringstream ss(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool have_tool(const std::string& program) { return find_tool(program).has_value(); }

std::map<std::string, NodeInfo> snapshot(const std::filesystem::path& root) {
    std::map<std::string, NodeInfo> out;
    for (const auto& rel : list_tree(root)) {
        const auto full = root / rel;
        struct stat st;
        ::lstat(full.c_str(), &st);
        // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine
        // permission bits.
        NodeInfo info{'?', static_cast<unsigned>(st.st_mode & 07777), {}};
        if (S_ISDIR(st.st_mode)) {
            info.type = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            info.type = 'l';
            info.mode = 0;  // link modes mean nothing on Linux
            info.data = std::filesystem::read_symlink(full).string();
        } else if (S_ISREG(st.st_mode)) {
            info.type = 'f';
            // `data` holds the SHA-256 of a regular file, not its bytes, so a mismatch prints as
            // two short strings.
            info.data = sha256_hex(read_file(full));
        }
        out.emplace(rel, std::move(info));
    }
    return out;
}

std::vector<std::string> list_tree(const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // Errors go to `ec` and end the walk without throwing, so a root that does not exist gives an
    // empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back(it->path().lexically_relative(root).string());
    }
    // Directory order is unspecified; sorting makes two lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> escaping_links(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // The links are resolved to real paths, so the root must be too; if a symbolic link led to the
    // root, links staying inside would otherwise seem to leave it.
    const auto top = std::filesystem::canonical(root);
    for (const auto& rel : list_tree(root)) {
        if (!std::filesystem::is_symlink(root / rel)) continue;
        std::error_code ec;
        const auto lands = std::filesystem::weakly_canonical(root / rel, ec);
        const auto inside = lands.lexically_relative(top);
        // With the root at /t/a, a link to /t/b gives "../b" and is reported, while one to /t/a/x
        // gives "x". Comparing the first component, not the first two characters, keeps a file
        // named "..x" inside.
        if (ec || inside.empty() || *inside.begin() == "..") out.push_back(rel);
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // The high half of the byte comes first: 0xaf gives 'a' and then 'f'.
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::vector<int> inheritable_fds(const std::function<bool(int fd)>& pick) {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        // A negative result means that the descriptor was closed since it was listed, so it is
        // skipped.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && pick(fd)) out.push_back(fd);
    }
    return out;
}

bool is_client_socket_to(int fd, int port) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // getpeername fails for anything but a connected socket, and IPv6 peers are not counted.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
    // The port is that of the far end, so the server's accepted socket, whose peer is the client's
    // port, does not match.
    return ntohs(peer.sin_port) == port;
}

std::optional<std::vector<int>> inheritable_fds_while_reading(const std::filesystem::path& fifo,
                                                              std::string_view content,
                                                              const std::function<void()>& reader) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    struct stat pipe_st;
    if (::stat(fifo.c_str(), &pipe_st) != 0) throw std::runtime_error("stat of the pipe failed");
    std::thread thread(reader);
    // Opening the writing end only succeeds once the reader has opened its end.
    int writer = -1;
    for (int tries = 0; tries < 1000 && writer < 0; ++tries) {
        // A non-blocking open fails at once while there is no reader, so the loop can give up
        // after 1000 waits of 10 ms; a blocking open could hang for good. O_CLOEXEC keeps this end
        // out of children started meanwhile.
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::optional<std::vector<int>> result;
    if (writer >= 0) {
        // Recognises the pipe by device and inode, whatever the descriptor's number, and leaves
        // out our own writing end.
        auto on_pipe = [&](int fd) {
            struct stat st;
            return fd != writer && ::fstat(fd, &st) == 0 && st.st_dev == pipe_st.st_dev && st.st_ino == pipe_st.st_ino;
        };
        // The reader's open may return a moment after ours.
        for (int tries = 0; tries < 1000 && !result; ++tries) {
            bool seen = false;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                seen = seen || on_pipe(std::stoi(entry.path().filename().string()));
            }
            // Nothing has been written yet and the writing end is still open, so a reader waiting
            // for data keeps its descriptor open while it is examined.
            if (seen) result = inheritable_fds(on_pipe);
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::fcntl(writer, F_SETFL, 0);
        (void)::write(writer, content.data(), content.size());
        ::close(writer);
    }
    // Closing the writing end gives the reader its end of file. If no reader came, this waits
    // until `reader` returns by itself.
    thread.join();
    return result;
}

}  // namespace fennox::runtime::test
