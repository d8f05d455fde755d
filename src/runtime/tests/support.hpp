#pragma once
// Shared helpers of the runtime tests: temporary folders, files, system tools, folder snapshots.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fennox::runtime::test {

// A fresh folder below the system temporary folder, removed with everything in it when dropped.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Runs a program with an argument vector (no shell), optionally in `cwd` and with standard output
// written to `stdout_file`. Returns the exit status, or -1 when it could not start.
int run_tool(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd = std::nullopt,
             const std::optional<std::filesystem::path>& stdout_file = std::nullopt);

// True when `program` is found on PATH.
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

std::string sha256_hex(std::string_view data);

}  // namespace fennox::runtime::test

namespace fennox::runtime::test {

// Sets (or unsets, with none) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace fennox::runtime::test
