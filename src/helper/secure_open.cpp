#include "helper/secure_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "helper/os_error.hpp"
#include "helper/text.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using Failure = std::unexpected<std::string>;

// What every fennox data folder is called ($XDG_DATA_HOME/fennox, ~/.local/share/fennox).
constexpr std::string_view data_folder_name = "fennox";

std::string shown(const fs::path& p) { return text::utf8_lossy(p.native()); }

// Names what an elevated run may touch and checks each step against it.
class DataDirWalk {
public:
    DataDirWalk(const Elevation& elevation, std::string_view label) : elevation_(elevation), label_(label) {}

    struct Parent {
        UniqueFd dir;        // the folder that holds the final component
        std::string name;    // the final component
        fs::path shown_path; // for messages
    };

    // Opens every folder from the data folder down to the parent of `path`.
    std::expected<Parent, std::string> to_parent(const fs::path& path) {
        if (!elevation_.user_known) return Failure(label_ + ": the invoking user's fennox data folder is unknown");
        const auto data_dir = nearest_data_folder(path);
        if (!data_dir) return Failure(label_ + " is not inside the invoking user's fennox data folder");
        auto root = open_data_dir(*data_dir);
        if (!root) return Failure(root.error());

        const auto rel = relative_inside(path, *data_dir, root->second);
        if (!rel) return Failure(label_ + " is not inside the invoking user's fennox data folder");

        std::vector<std::string> parts;
        for (const auto& c : *rel) parts.push_back(c.native());
        UniqueFd dir = std::move(root->first);
        fs::path at = root->second;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            at /= parts[i];
            UniqueFd next{::openat(dir.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
            if (!next) return Failure(label_ + ": " + os_error_text(errno));
            struct stat st {};
            if (::fstat(next.get(), &st) != 0) return Failure(label_ + ": " + os_error_text(errno));
            if (S_ISLNK(st.st_mode)) return Failure(link_message(at));
            if (!S_ISDIR(st.st_mode)) return Failure(label_ + ": " + os_error_text(ENOTDIR));
            if (auto bad = owner_and_mode(st, at)) return Failure(*bad);
            dir = std::move(next);
        }
        return Parent{std::move(dir), parts.back(), at / parts.back()};
    }

    // The final file: a regular file with one link, owned by the user or root, not writable by others.
    std::optional<std::string> check_file(const struct stat& st, const fs::path& at) const {
        if (!S_ISREG(st.st_mode)) return label_ + " is not a regular file";
        if (auto bad = owner_and_mode(st, at)) return bad;
        if (st.st_nlink != 1) return label_ + " must not have other hard links: " + shown(at);
        return std::nullopt;
    }

    [[nodiscard]] std::string link_message(const fs::path& at) const {
        return label_ + " must not pass through a symbolic link: " + shown(at);
    }

    [[nodiscard]] std::string error_text(int errnum) const { return label_ + ": " + os_error_text(errnum); }

private:
    std::optional<std::string> owner_and_mode(const struct stat& st, const fs::path& at) const {
        if (st.st_uid != elevation_.uid && st.st_uid != 0) {
            return label_ + " must be owned by the invoking user or root: " + shown(at);
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return label_ + " must not be writable by group or others: " + shown(at);
        }
        return std::nullopt;
    }

    // Opens the data folder by its resolved path without following any link on the way, and checks that the
    // invoking user owns it: only then do the folders below it belong to that user.
    std::expected<std::pair<UniqueFd, fs::path>, std::string> open_data_dir(const fs::path& data_dir) const {
        std::error_code ec;
        const fs::path canonical = fs::canonical(data_dir, ec);
        if (ec) return Failure(label_ + ": the fennox data folder cannot be opened: " + os_error_text(ec.value()));
        UniqueFd dir{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
        for (const auto& c : canonical.relative_path()) {
            UniqueFd next{::openat(dir.get(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
            if (!next) {
                return Failure(label_ + ": the fennox data folder cannot be opened: " + os_error_text(errno));
            }
            dir = std::move(next);
        }
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0) return Failure(error_text(errno));
        if (st.st_uid != elevation_.uid) {
            return Failure(label_ + ": the fennox data folder is not owned by the invoking user: " + shown(canonical));
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return Failure(label_ + " must not be writable by group or others: " + shown(canonical));
        }
        return std::pair{std::move(dir), canonical};
    }

    // The nearest folder named "fennox" above the path (made absolute, "." and ".." taken away by name): the data
    // folder the path says it lies in. Whether it is the invoking user's is open_data_dir's test.
    static std::optional<fs::path> nearest_data_folder(const fs::path& path) {
        std::error_code ec;
        fs::path folder = fs::absolute(path, ec).lexically_normal().parent_path();
        if (ec) return std::nullopt;
        for (; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
            if (folder.filename() == data_folder_name) return folder;
        }
        return std::nullopt;
    }

    // The path below the data folder, spelt either way (as configured or resolved); nullopt when outside.
    static std::optional<fs::path> relative_inside(const fs::path& path, const fs::path& data_dir,
                                                   const fs::path& canonical_dir) {
        std::error_code ec;
        const fs::path arg = fs::absolute(path, ec).lexically_normal();
        if (ec) return std::nullopt;
        const fs::path configured = fs::absolute(data_dir, ec).lexically_normal();
        if (ec) return std::nullopt;
        for (const fs::path& base : {configured, canonical_dir}) {
            auto a = arg.begin();
            bool prefix = true;
            for (auto b = base.begin(); b != base.end(); ++b) {
                if (b->empty()) continue;  // a trailing separator
                if (a == arg.end() || *a != *b) {
                    prefix = false;
                    break;
                }
                ++a;
            }
            if (!prefix) continue;
            fs::path rel;
            for (; a != arg.end(); ++a) {
                if (a->empty()) continue;
                if (*a == "." || *a == "..") return std::nullopt;
                rel /= *a;
            }
            if (rel.empty()) return std::nullopt;
            return rel;
        }
        return std::nullopt;
    }

    const Elevation& elevation_;
    std::string label_;
};

}  // namespace

std::expected<UniqueFd, std::string> open_argument_file(const fs::path& path, const Elevation& elevation,
                                                        std::string_view label) {
    constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!elevation.elevated) {
        UniqueFd fd{::open(path.c_str(), read_flags)};
        if (!fd) return Failure(std::string(label) + ": " + os_error_text(errno));
        return fd;
    }

    DataDirWalk walk(elevation, label);
    auto parent = walk.to_parent(path);
    if (!parent) return Failure(parent.error());
    UniqueFd fd{::openat(parent->dir.get(), parent->name.c_str(), read_flags | O_NOFOLLOW)};
    if (!fd) return Failure(errno == ELOOP ? walk.link_message(parent->shown_path) : walk.error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failure(walk.error_text(errno));
    if (auto bad = walk.check_file(st, parent->shown_path)) return Failure(*bad);
    return fd;
}

std::expected<UniqueFd, std::string> open_reply_file(const fs::path& path, const Elevation& elevation) {
    constexpr std::string_view label = "out path";
    if (!elevation.elevated) {
        UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666)};
        if (!fd) return Failure(std::string(label) + ": " + os_error_text(errno));
        return fd;
    }

    DataDirWalk walk(elevation, label);
    auto parent = walk.to_parent(path);
    if (!parent) return Failure(parent.error());
    constexpr int write_flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    UniqueFd fd{::openat(parent->dir.get(), parent->name.c_str(), write_flags | O_CREAT | O_EXCL, 0600)};
    if (fd) {
        // A new file belongs to the user who asked for it, like everything else in that folder.
        if (::fchown(fd.get(), elevation.uid, elevation.gid) != 0) return Failure(walk.error_text(errno));
        return fd;
    }
    if (errno != EEXIST) return Failure(errno == ELOOP ? walk.link_message(parent->shown_path) : walk.error_text(errno));
    fd.reset(::openat(parent->dir.get(), parent->name.c_str(), write_flags));
    if (!fd) return Failure(errno == ELOOP ? walk.link_message(parent->shown_path) : walk.error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failure(walk.error_text(errno));
    if (auto bad = walk.check_file(st, parent->shown_path)) return Failure(*bad);
    if (::ftruncate(fd.get(), 0) != 0) return Failure(walk.error_text(errno));
    return fd;
}

}  // namespace fennox::helper
