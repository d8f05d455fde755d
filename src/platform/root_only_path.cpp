#include "platform/root_only_path.hpp"

#include <sys/stat.h>

#include <deque>
#include <system_error>

namespace fs = std::filesystem;

namespace fennox::platform {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

bool others_may_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The components of `path` in order, without its root.
void push_components(std::deque<fs::path>& todo, const fs::path& path) {
    std::deque<fs::path> parts;
    for (const auto& part : path.relative_path()) parts.push_back(part);
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

}  // namespace

bool only_root_can_change(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
    if (ec) return false;

    // Only a folder's owner, root or the entry's owner may rename or remove an entry of a sticky folder, so the
    // entries that root owns there stay root's whoever else may write it.
    auto root_only = [](const struct stat& st) {
        if (st.st_uid != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;  // a link's own mode means nothing
        if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return true;
        return !others_may_write(st);
    };
    struct stat st {};
    if (::lstat("/", &st) != 0 || !root_only(st)) return false;
    fs::path current = "/";  // the folder reached so far, with no link in it, every step checked
    std::deque<fs::path> todo;
    push_components(todo, absolute);
    int links = 0;
    while (!todo.empty()) {
        const fs::path name = todo.front();
        todo.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            current = current.parent_path();  // passed on the way here
            continue;
        }
        const fs::path next = current / name;
        if (::lstat(next.c_str(), &st) != 0 || !root_only(st)) return false;
        if (!S_ISLNK(st.st_mode)) {
            current = next;
            continue;
        }
        if (++links > kMaxLinks) return false;
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return false;
        if (target.is_absolute()) current = "/";
        push_components(todo, target);
    }
    return true;
}

}  // namespace fennox::platform
