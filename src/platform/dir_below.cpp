#include "platform/dir_below.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fennox::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of `relative`; none for "" or "."; EINVAL for an absolute path or "..".
std::expected<std::vector<std::string>, int> components_of(const fs::path& relative) {
    if (relative.is_absolute()) return std::unexpected(EINVAL);
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") return std::unexpected(EINVAL);
        parts.push_back(name);
    }
    return parts;
}

std::expected<UniqueFd, int> open_at(int parent, const std::string& name) {
    int fd;
    do {
        fd = ::openat(parent, name.c_str(), kDirFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
}

// The folder `name` of `parent`, made when missing; what stands in its place otherwise is removed.
std::expected<UniqueFd, int> real_dir_at(int parent, const std::string& name, unsigned mode) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto dir = open_at(parent, name);
        if (dir) return dir;
        if (dir.error() == ELOOP || dir.error() == ENOTDIR) {
            // A link or a file in a folder's place: the name goes, never what it leads to.
            if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
        } else if (dir.error() != ENOENT) {
            return dir;
        }
        if (::mkdirat(parent, name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return std::unexpected(errno);
        }
    }
    // Something keeps putting another entry in its place.
    return std::unexpected(ELOOP);
}

template <typename Step>
std::expected<UniqueFd, int> walk(const fs::path& root, const fs::path& relative, Step step) {
    auto parts = components_of(relative);
    if (!parts) return std::unexpected(parts.error());
    auto dir = open_cloexec(root, O_RDONLY | O_DIRECTORY);
    if (!dir) return dir;
    for (const auto& name : *parts) {
        auto next = step(dir->get(), name);
        if (!next) return next;
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

std::expected<UniqueFd, int> open_dir_below(const fs::path& root, const fs::path& relative) {
    return walk(root, relative, [](int parent, const std::string& name) { return open_at(parent, name); });
}

std::expected<UniqueFd, int> make_dir_below(const fs::path& root, const fs::path& relative, unsigned mode) {
    return walk(root, relative,
                [mode](int parent, const std::string& name) { return real_dir_at(parent, name, mode); });
}

std::expected<std::vector<std::string>, int> names_in(int dir, const std::function<bool(std::string_view name)>& keep) {
    // The listing reads through a copy of the descriptor, which the stream owns and closes.
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return std::unexpected(errno);
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        const int err = errno;
        ::close(listing);
        return std::unexpected(err);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        if (keep(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return names;
}

std::expected<UniqueFd, int> make_private_dir_below(const fs::path& root, const fs::path& relative) {
    auto dir = make_dir_below(root, relative, 0700);
    if (!dir) return dir;
    if (::fchmod(dir->get(), 0700) != 0) return std::unexpected(errno);
    return dir;
}

}  // namespace fennox::platform
