/*
 * Removes what stands at a path before a server opens it, choosing by the path's kind and by what
 * lstat reports. Because lstat describes a link itself, a link to a folder is not taken for a
 * folder and is unlinked.
 */
#include "platform/server_paths.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tree_removal.hpp"

namespace fennox::platform {

namespace {

int unlink_name(const std::filesystem::path& path) {
    // A name that vanished since the lstat is already cleared, so ENOENT counts as success.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

}  // namespace

int clear_server_path(const std::filesystem::path& path, ServerPath kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    switch (kind) {
        case ServerPath::Scratch: {
            const int err = remove_tree_nofollow(path);
            return err == ENOENT ? 0 : err;
        }
        case ServerPath::Folder:
            return S_ISDIR(st.st_mode) ? 0 : unlink_name(path);
        case ServerPath::Kept:
            // A link count of 1 means no second name shares this content.
            if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1)) return 0;
            return unlink_name(path);
    }
    return 0;
}

std::optional<ServerPathFailure> clear_server_paths(std::span<const ServerPathSpec> places) {
    for (const auto& place : places) {
        if (int err = clear_server_path(place.path, place.kind); err != 0) return ServerPathFailure{place.path, err};
    }
    return std::nullopt;
}

}  // namespace fennox::platform
