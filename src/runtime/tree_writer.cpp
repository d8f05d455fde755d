#include "runtime/tree_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Follows `rel` through the links of the tree below `rootfd` the way the kernel would, without letting
// the kernel follow any: false when a step leads above the top, to an absolute target, or round too
// many links. A part that does not exist ends the walk; the rest is judged by its text.
bool resolves_inside(int rootfd, const std::string& rel) {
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
    std::vector<std::string> at;  // the real folders walked so far
    int links = 0;
    bool exists = true;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        if (!exists) continue;
        std::string joined;
        for (const auto& p : at) joined += (joined.empty() ? "" : "/") + p;
        char target[4096];
        // Every part before the last is a real folder here, so nothing is followed on the way.
        ssize_t n = ::readlinkat(rootfd, joined.c_str(), target, sizeof target);
        if (n < 0) {
            if (errno != EINVAL) exists = false;  // not there (yet): judge the rest by its text
            continue;
        }
        if (++links > 40 || n == 0 || target[0] == '/') return false;
        at.pop_back();
        push_path(std::string_view(target, static_cast<std::size_t>(n)));
    }
    return true;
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

Result TreeWriter::make_symlink(std::string_view rel, std::string_view target, const EntryMeta& meta) {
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
    links_.emplace_back(rel);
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
    bool is_link = false;
    struct stat src_st;
    if (::fstatat(src_fd, src_name.c_str(), &src_st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(src_st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlinkat(src_fd, src_name.c_str(), target, sizeof target);
        if (n < 0) return std::unexpected(io_error(errno));
        if (!link_stays_inside(rel, std::string_view(target, static_cast<std::size_t>(n)))) {
            return std::unexpected(unsafe_error());
        }
        is_link = true;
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
    if (is_link) links_.emplace_back(rel);
    return {};
}

std::expected<std::vector<std::string>, WriteError> TreeWriter::finish() {
    cached_fd_.reset();
    cached_dir_.clear();
    std::vector<std::string> removed;
    if (deferred_.empty() && links_.empty()) return removed;
    auto top = root();
    if (!top) return std::unexpected(top.error());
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

    // Links are judged by their text when written; links written later may change where an earlier
    // one leads, so each is resolved once more through the finished tree.
    for (const auto& rel : links_) {
        if (resolves_inside(*top, rel)) continue;
        std::size_t slash = rel.rfind('/');
        std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash);
        int pfd = parent.empty() ? ::fcntl(*top, F_DUPFD_CLOEXEC, 0)
                                 : open_beneath(*top, std::string(parent), O_RDONLY | O_DIRECTORY, false);
        if (pfd < 0) continue;
        platform::UniqueFd held(pfd);
        const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        struct stat st;
        if (::fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
            ::unlinkat(pfd, name.c_str(), 0) == 0) {
            removed.push_back(rel);
        }
    }
    links_.clear();
    if (first) return std::unexpected(*first);
    return removed;
}

bool TreeWriter::link_stays_inside(std::string_view rel, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Depth of the folder that holds the link.
    long depth = static_cast<long>(std::count(rel.begin(), rel.end(), '/'));
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        std::string_view part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

}  // namespace fennox::runtime
