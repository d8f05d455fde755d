#include "runtime/tree_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>

namespace fennox::runtime {

namespace {

using Result = std::expected<void, WriteError>;

WriteError io_error(int errnum, bool in_parent = false) { return {WriteError::Kind::Io, errnum, in_parent}; }
WriteError unsafe_error(bool in_parent = false) { return {WriteError::Kind::Unsafe, 0, in_parent}; }

// Whether openat2 with RESOLVE_BENEATH works here; a kernel or filter without it leaves us with the
// stricter walk that follows no link at all.
std::atomic<int> beneath_support{-1};

int openat2_beneath(int dirfd, const char* path, int flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens `rel` below `dirfd` without leaving the tree. Returns the fd or -errno; -EXDEV means the
// path leads out of the tree.
int open_beneath(int dirfd, const std::string& rel, int flags, bool follow_links) {
    int support = beneath_support.load(std::memory_order_relaxed);
    if (support != 0) {
        std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        if (!follow_links) resolve |= RESOLVE_NO_SYMLINKS;
        int fd = openat2_beneath(dirfd, rel.c_str(), flags, resolve);
        if (fd >= 0) {
            beneath_support.store(1, std::memory_order_relaxed);
            return fd;
        }
        int err = errno;
        if (!(err == ENOSYS || (support < 0 && (err == EPERM || err == E2BIG)))) {
            beneath_support.store(1, std::memory_order_relaxed);
            // A link that leads nowhere safe reads as "out of the tree".
            if (err == ELOOP) return -EXDEV;
            return -err;
        }
        beneath_support.store(0, std::memory_order_relaxed);
    }
    // One part at a time, never following a link.
    int cur = dirfd;
    platform::UniqueFd held;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        bool last = slash == std::string::npos;
        int part_flags = last ? flags : (O_RDONLY | O_DIRECTORY);
        int fd = ::openat(cur, part.c_str(), part_flags | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (err == ELOOP) return -EXDEV;
            if (err == ENOTDIR) {
                struct stat st;
                if (::fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return -EXDEV;
            }
            return -err;
        }
        if (last) return fd;
        held = platform::UniqueFd(fd);
        cur = fd;
        start = slash + 1;
    }
}

std::string join(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    out += '/';
    out += name;
    return out;
}

// Follows `rel` through the links of the tree below `rootfd` the way the kernel would, the last part
// included, without letting the kernel follow any. Gives the real path it leads to ("" for the top),
// or none when a step leads above the top, to an absolute target, or round too many links. Parts
// that do not exist (yet) are judged by their text. A link that cannot be read is an error (its errno).
std::expected<std::optional<std::string>, int> resolve(int rootfd, std::string_view rel) {
    std::vector<std::string> todo;  // parts still to walk, last one first
    auto push_path = [&](std::string_view path) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push_path(rel);
    std::vector<std::string> at;  // the folders walked so far
    std::size_t missing = 0;      // how many of the last of them do not exist (yet)
    int links = 0;
    auto joined = [&] {
        std::string out;
        for (const auto& p : at) out = join(out, p);
        return out;
    };
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return std::nullopt;
            at.pop_back();
            if (missing > 0) --missing;
            continue;
        }
        at.push_back(std::move(part));
        // A part below one that does not exist is judged by its text, as if the missing folders
        // were plain ones.
        if (missing > 0) {
            ++missing;
            continue;
        }
        char target[4096];
        // Every part before the last is a real folder here, so nothing is followed on the way.
        ssize_t n = ::readlinkat(rootfd, joined().c_str(), target, sizeof target);
        if (n < 0) {
            if (errno == EINVAL) continue;  // not a link
            if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(errno);
            missing = 1;
            continue;
        }
        if (static_cast<std::size_t>(n) >= sizeof target) return std::unexpected(ENAMETOOLONG);
        if (++links > 40 || n == 0 || target[0] == '/') return std::nullopt;
        at.pop_back();
        push_path(std::string_view(target, static_cast<std::size_t>(n)));
    }
    return joined();
}

}  // namespace

void set_beneath_resolution(bool enabled) { beneath_support.store(enabled ? -1 : 0, std::memory_order_relaxed); }

TreeWriter::TreeWriter(std::filesystem::path dest) : dest_(std::move(dest)) {}

std::expected<int, WriteError> TreeWriter::root() {
    if (root_.valid()) return root_.get();
    std::error_code ec;
    std::filesystem::create_directories(dest_, ec);
    if (ec) return std::unexpected(io_error(ec.value(), true));
    auto fd = platform::open_cloexec(dest_, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(io_error(fd.error(), true));
    root_ = std::move(*fd);
    return root_.get();
}

std::expected<int, WriteError> TreeWriter::open_dir(std::string_view dir_rel, bool create) {
    auto top = root();
    if (!top) return std::unexpected(top.error());
    if (dir_rel.empty()) return *top;
    if (cached_fd_.valid() && cached_dir_ == dir_rel) return cached_fd_.get();

    std::string rel(dir_rel);
    int fd = open_beneath(*top, rel, O_RDONLY | O_DIRECTORY, true);
    if (fd == -ENOENT && create) {
        // Create the missing folders one by one, each resolved from the top again so that a link
        // met on the way is judged against the whole tree.
        std::size_t pos = 0;
        while (pos != std::string::npos) {
            std::size_t slash = rel.find('/', pos);
            std::string prefix = rel.substr(0, slash);
            std::size_t parent_end = prefix.rfind('/');
            int pfd = *top;
            platform::UniqueFd parent_holder;
            if (parent_end != std::string::npos) {
                int p = open_beneath(*top, prefix.substr(0, parent_end), O_RDONLY | O_DIRECTORY, true);
                if (p == -EXDEV) return std::unexpected(unsafe_error(true));
                if (p < 0) return std::unexpected(io_error(-p, true));
                parent_holder = platform::UniqueFd(p);
                pfd = p;
            }
            std::string name = prefix.substr(parent_end == std::string::npos ? 0 : parent_end + 1);
            if (::mkdirat(pfd, name.c_str(), 0755) != 0 && errno != EEXIST) {
                return std::unexpected(io_error(errno, true));
            }
            pos = slash == std::string::npos ? slash : slash + 1;
        }
        fd = open_beneath(*top, rel, O_RDONLY | O_DIRECTORY, true);
    }
    if (fd == -EXDEV) return std::unexpected(unsafe_error(true));
    if (fd < 0) return std::unexpected(io_error(-fd, true));
    cached_fd_ = platform::UniqueFd(fd);
    cached_dir_ = std::move(rel);
    return fd;
}

std::expected<int, WriteError> TreeWriter::parent_of(std::string_view rel, std::string_view& name) {
    std::size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) {
        name = rel;
        return open_dir({}, true);
    }
    name = rel.substr(slash + 1);
    return open_dir(rel.substr(0, slash), true);
}

Result TreeWriter::make_dir(std::string_view rel, const EntryMeta& meta) {
    std::string_view name_view;
    auto pfd = parent_of(rel, name_view);
    if (!pfd) return std::unexpected(pfd.error());
    const std::string name(name_view);
    if (::mkdirat(*pfd, name.c_str(), 0755) != 0) {
        if (errno != EEXIST) return std::unexpected(io_error(errno));
        struct stat st;
        if (::fstatat(*pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io_error(errno));
        if (S_ISLNK(st.st_mode)) {
            // A link written earlier stays when it leads to a folder inside the tree.
            int fd = open_beneath(*root(), std::string(rel), O_RDONLY | O_DIRECTORY, true);
            if (fd >= 0) {
                ::close(fd);
                return {};
            }
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(*pfd, name.c_str(), 0) != 0) return std::unexpected(io_error(errno));
            if (::mkdirat(*pfd, name.c_str(), 0755) != 0) return std::unexpected(io_error(errno));
        }
    }
    if (meta.mode || meta.mtime) deferred_.push_back({std::string(rel), meta});
    return {};
}

std::expected<platform::UniqueFd, WriteError> TreeWriter::create_file(std::string_view rel, mode_t create_mode) {
    std::string_view name_view;
    auto pfd = parent_of(rel, name_view);
    if (!pfd) return std::unexpected(pfd.error());
    const std::string name(name_view);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(*pfd, name.c_str(), flags, create_mode);
    if (fd < 0 && errno == EEXIST) {
        // Replace the old entry rather than write into it: it may be a link, or a file with other names.
        if (::unlinkat(*pfd, name.c_str(), 0) != 0) return std::unexpected(io_error(errno));
        fd = ::openat(*pfd, name.c_str(), flags, create_mode);
    }
    if (fd < 0) return std::unexpected(io_error(errno));
    return platform::UniqueFd(fd);
}

Result TreeWriter::finish_file(int fd, const EntryMeta& meta) {
    if (meta.mode && ::fchmod(fd, *meta.mode & 0777) != 0) return std::unexpected(io_error(errno));
    if (meta.mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, *meta.mtime};
        if (::futimens(fd, times) != 0) return std::unexpected(io_error(errno));
    }
    return {};
}

std::expected<std::string, WriteError> TreeWriter::judge_link(std::string_view rel, std::string_view target) {
    if (target.empty() || target.front() == '/') return std::unexpected(unsafe_error());
    auto top = root();
    if (!top) return std::unexpected(top.error());
    // The folder the link lands in, after the links on the way to it: a link's text is read from there.
    std::size_t slash = rel.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    auto dir = resolve(*top, slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
    if (!dir) return std::unexpected(io_error(dir.error()));
    if (!*dir) return std::unexpected(unsafe_error(true));
    auto lands = resolve(*top, join(**dir, target));
    if (!lands) return std::unexpected(io_error(lands.error()));
    if (!*lands) return std::unexpected(unsafe_error());
    return join(**dir, name);
}

Result TreeWriter::make_symlink(std::string_view rel, std::string_view target, const EntryMeta& meta) {
    auto real = judge_link(rel, target);
    if (!real) return std::unexpected(real.error());
    std::string_view name_view;
    auto pfd = parent_of(rel, name_view);
    if (!pfd) return std::unexpected(pfd.error());
    const std::string name(name_view);
    const std::string text(target);
    if (::symlinkat(text.c_str(), *pfd, name.c_str()) != 0) {
        if (errno != EEXIST) return std::unexpected(io_error(errno));
        if (::unlinkat(*pfd, name.c_str(), 0) != 0 && ::unlinkat(*pfd, name.c_str(), AT_REMOVEDIR) != 0) {
            return std::unexpected(io_error(errno));
        }
        if (::symlinkat(text.c_str(), *pfd, name.c_str()) != 0) return std::unexpected(io_error(errno));
    }
    if (meta.mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, *meta.mtime};
        ::utimensat(*pfd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    links_.push_back({std::string(rel), std::move(*real)});
    // A folder replaced by this link must not be reached through the cached descriptor any more.
    cached_fd_.reset();
    cached_dir_.clear();
    return {};
}

Result TreeWriter::make_hardlink(std::string_view rel, std::string_view existing_rel) {
    auto top = root();
    if (!top) return std::unexpected(top.error());
    // The existing entry's folder, resolved beneath the tree; its last part is never followed.
    std::size_t slash = existing_rel.rfind('/');
    const std::string src_name(slash == std::string_view::npos ? existing_rel : existing_rel.substr(slash + 1));
    platform::UniqueFd src_dir;
    int src_fd = *top;
    if (slash != std::string_view::npos) {
        int fd = open_beneath(*top, std::string(existing_rel.substr(0, slash)), O_RDONLY | O_DIRECTORY, true);
        if (fd == -EXDEV) return std::unexpected(unsafe_error());
        if (fd < 0) return std::unexpected(io_error(-fd));
        src_dir = platform::UniqueFd(fd);
        src_fd = fd;
    }
    // A hard link to a symbolic link is that link again, with the same text, in another folder:
    // judged as a link written at `rel`.
    std::optional<std::string> real;
    struct stat src_st;
    if (::fstatat(src_fd, src_name.c_str(), &src_st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(src_st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlinkat(src_fd, src_name.c_str(), target, sizeof target);
        if (n < 0) return std::unexpected(io_error(errno));
        if (static_cast<std::size_t>(n) >= sizeof target) return std::unexpected(io_error(ENAMETOOLONG));
        auto judged = judge_link(rel, std::string_view(target, static_cast<std::size_t>(n)));
        if (!judged) return std::unexpected(judged.error());
        real = std::move(*judged);
    }
    std::string_view name_view;
    auto pfd = parent_of(rel, name_view);
    if (!pfd) return std::unexpected(pfd.error());
    const std::string name(name_view);
    if (::linkat(src_fd, src_name.c_str(), *pfd, name.c_str(), 0) != 0) {
        if (errno != EEXIST) return std::unexpected(io_error(errno));
        if (::unlinkat(*pfd, name.c_str(), 0) != 0) return std::unexpected(io_error(errno));
        if (::linkat(src_fd, src_name.c_str(), *pfd, name.c_str(), 0) != 0) return std::unexpected(io_error(errno));
    }
    if (real) links_.push_back({std::string(rel), std::move(*real)});
    return {};
}

std::expected<bool, WriteError> TreeWriter::remove_link_at(const std::string& real) {
    auto top = root();
    if (!top) return std::unexpected(top.error());
    std::size_t slash = real.rfind('/');
    platform::UniqueFd held;
    int pfd = *top;
    if (slash != std::string::npos) {
        // Every folder on the way is real, so no link is followed to reach it.
        int fd = open_beneath(*top, real.substr(0, slash), O_RDONLY | O_DIRECTORY, false);
        if (fd == -ENOENT) return false;
        // A link has taken the place of a folder on the way since: the link cannot be reached.
        if (fd == -EXDEV) return std::unexpected(io_error(ELOOP));
        if (fd < 0) return std::unexpected(io_error(-fd));
        held = platform::UniqueFd(fd);
        pfd = fd;
    }
    const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
    struct stat st;
    if (::fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(io_error(errno));
    }
    if (!S_ISLNK(st.st_mode)) return false;
    if (::unlinkat(pfd, name.c_str(), 0) != 0) return std::unexpected(io_error(errno));
    return true;
}

std::expected<void, WriteError> TreeWriter::remove_links() {
    cached_fd_.reset();
    cached_dir_.clear();
    std::optional<WriteError> first;
    for (const auto& link : links_) {
        if (auto removed = remove_link_at(link.real); !removed && !first) first = removed.error();
    }
    links_.clear();
    if (first) return std::unexpected(*first);
    return {};
}

std::expected<std::vector<std::string>, WriteError> TreeWriter::finish(bool whole_tree) {
    cached_fd_.reset();
    cached_dir_.clear();
    std::vector<std::string> removed;
    // Nothing written, nothing that could have changed where a link leads.
    if (!root_.valid()) return removed;
    auto top = root();
    if (!top) return std::unexpected(top.error());

    // Links are judged when written; links written later may change where an earlier one leads, so
    // each is followed once more through the finished tree. This comes before the folders get their
    // own modes, which could keep a link from being read.
    if (whole_tree) {
        std::unordered_set<std::string> known;
        for (const auto& link : links_) known.insert(link.real);
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dest_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink(ec) || ec) continue;
            std::string rel = it->path().lexically_relative(dest_).string();
            if (known.insert(rel).second) links_.push_back({rel, rel});
        }
        if (ec) return std::unexpected(io_error(ec.value()));
    }
    for (const auto& link : links_) {
        auto lands = resolve(*top, link.real);
        if (!lands) return std::unexpected(io_error(lands.error()));
        if (*lands) continue;
        auto gone = remove_link_at(link.real);
        if (!gone) return std::unexpected(gone.error());
        if (*gone) removed.push_back(link.rel);
    }
    links_.clear();

    std::stable_sort(deferred_.begin(), deferred_.end(), [](const Deferred& a, const Deferred& b) {
        return std::count(a.rel.begin(), a.rel.end(), '/') > std::count(b.rel.begin(), b.rel.end(), '/');
    });
    std::optional<WriteError> first;
    for (const auto& d : deferred_) {
        // The folder itself, never a link that may have taken its place since.
        int fd = open_beneath(*top, d.rel, O_RDONLY | O_DIRECTORY, false);
        if (fd < 0) continue;
        platform::UniqueFd held(fd);
        if (d.meta.mode && ::fchmod(fd, *d.meta.mode & 0777) != 0 && !first) first = io_error(errno);
        if (d.meta.mtime) {
            timespec times[2] = {{0, UTIME_OMIT}, *d.meta.mtime};
            if (::futimens(fd, times) != 0 && !first) first = io_error(errno);
        }
    }
    deferred_.clear();
    if (first) return std::unexpected(*first);
    return removed;
}

}  // namespace fennox::runtime
