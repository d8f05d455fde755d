#pragma once
// A listing of every entry below a folder, to show that a run wrote nothing: entry, type, mode, and
// for files their size and modification time. Folders' own times are left out: SQLite creates and
// removes its journal files beside the database on every open, which changes nothing stored.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

namespace fennox::test_support {

inline std::map<std::string, std::string> tree_listing(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::string line;
        if (S_ISDIR(st.st_mode)) {
            line = fmt::format("dir {:o}", st.st_mode & 07777);
        } else {
            line = fmt::format("{} {:o} {} bytes, modified {}.{:09}", S_ISREG(st.st_mode) ? "file" : "other",
                               st.st_mode & 07777, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        }
        out.emplace(it->path().lexically_relative(root).string(), std::move(line));
    }
    return out;
}

}  // namespace fennox::test_support
