#pragma once
// Shared helpers of the runtime tests: temporary folders, files, system tools, folder snapshots.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/scoped_env.hpp"
#include "app/tests/temp_dir.hpp"

namespace fennox::runtime::test {

using TempDir = fennox::test_support::TempDir;

// The folder of the Debian fixtures that scripts/fetch-fixtures fills: FENNOX_FIXTURES_DIR when set,
// else fixtures-cache/ in the source tree.
std::filesystem::path fixtures_dir();

// Whether the suite runs under CI (CI=true), where set-up has to have provided every fixture and tool.
bool under_ci();

// For a fixture or tool that set-up provides: skips the test with `why`, or fails it under CI=true,
// where its absence means that set-up did not do its work.
#define FENNOX_SKIP_UNLESS_CI(why)                                 \
    do {                                                           \
        if (::fennox::runtime::test::under_ci()) GTEST_FAIL() << why; \
        else GTEST_SKIP() << why;                                  \
    } while (0)

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Runs a program with an argument vector (no shell), optionally in `cwd` and with standard output
// written to `stdout_file`. Returns the exit status, or -1 when it could not start.
int run_tool(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd = std::nullopt,
             const std::optional<std::filesystem::path>& stdout_file = std::nullopt);

// The program's path on PATH, or none.
std::optional<std::filesystem::path> find_tool(const std::string& program);
bool have_tool(const std::string& program);

// What a folder tree holds, for comparing two unpacked trees: per relative path its type, its
// permission bits, and its link target or content.
struct NodeInfo {
    char type;       // 'd', 'f', 'l' or '?'
    unsigned mode;   // st_mode & 07777
    std::string data;  // link target, or file content
    friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};
std::map<std::string, NodeInfo> snapshot(const std::filesystem::path& root);

// Sorted relative paths of every entry below `root` (links not followed).
std::vector<std::string> list_tree(const std::filesystem::path& root);

// The symbolic links below `root` that lead out of it, followed from where each one really is (a
// link that cannot be followed to its end counts as leading out).
std::vector<std::string> escaping_links(const std::filesystem::path& root);

std::string sha256_hex(std::string_view data);

// The descriptors of this process that lack the close-on-exec flag and for which `pick` is true.
std::vector<int> inheritable_fds(const std::function<bool(int fd)>& pick);

// Whether `fd` is a TCP socket connected to `port` on the loopback address (a client's socket).
bool is_client_socket_to(int fd, int port);

// Makes `fifo` a named pipe, runs `reader` on another thread while it reads the pipe, feeds it
// `content`, and returns the reader's descriptors on the pipe that a child would inherit (none when
// every one is close-on-exec); none when no reader opened the pipe within 10 seconds.
std::optional<std::vector<int>> inheritable_fds_while_reading(const std::filesystem::path& fifo,
                                                              std::string_view content,
                                                              const std::function<void()>& reader);

}  // namespace fennox::runtime::test

#include "runtime/progress.hpp"

namespace fennox::runtime::test {

// One call of a progress callback.
struct ProgressCall {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    friend bool operator==(const ProgressCall&, const ProgressCall&) = default;
};

// A progress callback that appends every call to `calls`.
inline ProgressFn recorder(std::vector<ProgressCall>& calls) {
    return [&calls](std::uint64_t done, std::optional<std::uint64_t> total) { calls.push_back({done, total}); };
}

using test_support::ScopedEnv;

}  // namespace fennox::runtime::test
