#include "platform/previous_log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/log_cut.hpp"

namespace fennox::platform {

namespace {

// The file `name` of the folder `dir` opened with `access` as a log is (open_log_at), when it is a
// plain file with one name as opened; `st` says what was opened. The error is an errno value, EINVAL
// for a file of another kind.
std::expected<UniqueFd, int> open_plain(int dir, const std::string& name, int access, struct stat& st) {
    auto fd = open_log_at(dir, name, access);
    if (!fd) return std::unexpected(fd.error());
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno);
    if (!plain_with_one_name(st)) return std::unexpected(EINVAL);
    return std::move(*fd);
}

// What goes between the last of the ".1" file open as `fd` (`size` bytes) and the lines added after
// it: a line end when its last line has none (a program's last words cut short, or an addition to it
// that a kill cut short), so that the first line added stays a whole line of its own.
std::expected<std::string_view, int> joint(int fd, std::uint64_t size) {
    if (size == 0) return "";
    char last = '\n';
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, static_cast<off_t>(size - 1));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(errno);
    return n == 1 && last != '\n' ? "\n" : "";
}

// Adds `joint` and `lines` at the end of the ".1" file open for appending as `fd`, in the folder
// `dir`. Nothing of it is read or written anew, so the cost is that of the lines added. False when
// they may not all be there.
bool append_lines(int dir, int fd, std::string_view joint, std::string_view lines) {
    if (write_all(fd, joint) != 0 || write_all(fd, lines) != 0) return false;
    // The added lines reach the disk before the log's removal does, and so does the name of ".1"
    // (a cut may have just renamed it into place): lost power may leave the lines twice, never
    // nowhere.
    if (::fdatasync(fd) != 0) return false;
    (void)::fsync(dir);
    return true;
}

// Writes ".1" (`previous`) anew, under a temporary name renamed into place: the last of the older
// ".1" open as `older` (`size` bytes; none when `older` is -1), `joint` and then `lines`, at most
// `limit` bytes from a whole line, with `mode`.
bool rewrite_previous(int dir, const std::string& previous, int older, std::uint64_t size, std::string_view joint,
                      std::string_view lines, std::uint64_t limit, unsigned mode) {
    std::string joined;
    if (older >= 0) {
        // `lines` holds less than `limit` bytes, and `joint` one at most.
        auto tail = read_log_tail(older, size, limit - lines.size() - joint.size());
        if (!tail) return false;
        joined = std::move(*tail);
        if (!joined.empty()) joined += joint;
    }
    joined += lines;
    auto staged = StagedFile::write_in_dir(dir, previous, joined, mode);
    if (!staged || staged->commit() != 0) return false;
    // The new ".1" reaches the disk before the log's removal does: lost power may leave the lines
    // twice, never nowhere.
    (void)::fsync(dir);
    return true;
}

// Puts the lines of the log `name` (smaller than `limit`) at the end of `previous`, as described in
// previous_log.hpp. False when they are not there and the log must move over `previous` as it is:
// either is no plain file with one name (any more), or reading or writing failed.
bool join_previous(int dir, const std::string& name, const std::string& previous, std::uint64_t limit) {
    struct stat st {};
    auto log = open_plain(dir, name, O_RDONLY, st);
    if (!log) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= limit) return false;  // it grew since it was looked at
    auto lines = read_log_tail(log->get(), size, size);
    if (!lines) return false;
    if (lines->empty()) return true;
    const unsigned mode = st.st_mode & 0777;

    struct stat older_st {};
    if (::fstatat(dir, previous.c_str(), &older_st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        return rewrite_previous(dir, previous, -1, 0, "", *lines, limit, mode);
    }
    // What is no plain file with one name is not even opened (a device or a pipe may answer an
    // open): the log takes its place.
    if (!plain_with_one_name(older_st)) return false;
    bool writable = true;
    auto older = open_plain(dir, previous, O_RDWR | O_APPEND, older_st);
    if (!older && older.error() == EACCES) {
        // A ".1" we may not write (the copy of a read-only log) is written anew instead.
        writable = false;
        older = open_plain(dir, previous, O_RDONLY, older_st);
    }
    if (!older) return false;
    const auto older_size = static_cast<std::uint64_t>(older_st.st_size);
    auto between = joint(older->get(), older_size);
    if (!between) return false;
    if (writable && older_size + between->size() + lines->size() <= previous_log_bound(limit)) {
        return append_lines(dir, older->get(), *between, *lines);
    }
    return rewrite_previous(dir, previous, older->get(), older_size, *between, *lines, limit, mode);
}

}  // namespace

std::expected<void, PreviousLogError> set_previous_log_aside(int dir, const std::string& name, std::uint64_t limit) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(PreviousLogError{PreviousLogError::Step::Looking, errno});
    }
    const std::string previous = name + ".1";
    if (plain_with_one_name(st) && static_cast<std::uint64_t>(st.st_size) < limit) {
        if (st.st_size == 0 && ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0) return {};
        // An empty log we may not write holds nothing for ".1" either: it only makes way.
        if (st.st_size == 0 || join_previous(dir, name, previous, limit)) {
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
                return std::unexpected(PreviousLogError{PreviousLogError::Step::Keeping, errno});
            }
            return {};
        }
    }
    if (::renameat(dir, name.c_str(), dir, previous.c_str()) != 0) {
        return std::unexpected(PreviousLogError{PreviousLogError::Step::Keeping, errno});
    }
    return {};
}

}  // namespace fennox::platform
