#include "platform/previous_log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/log_cut.hpp"

namespace fennox::platform {

namespace {

// The file `name` of the folder `dir` open for reading, when it is a plain file with one name as
// opened (open_log_at); `st` says what was opened.
std::optional<UniqueFd> open_plain(int dir, const std::string& name, struct stat& st) {
    auto fd = open_log_at(dir, name, O_RDONLY);
    if (!fd || ::fstat(fd->get(), &st) != 0 || !plain_with_one_name(st)) return std::nullopt;
    return std::move(*fd);
}

// Puts the lines of the log `name` (smaller than `limit`) at the end of `previous`, which keeps at
// most `limit` bytes from a whole line. False when they are not there and the log must move over
// `previous` as it is: either is no plain file with one name (any more), or reading or writing failed.
bool join_previous(int dir, const std::string& name, const std::string& previous, std::uint64_t limit) {
    struct stat st {};
    auto log = open_plain(dir, name, st);
    if (!log) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= limit) return false;  // it grew since it was looked at
    auto lines = read_log_tail(log->get(), size, size);
    if (!lines) return false;
    if (lines->empty()) return true;

    std::string joined;
    struct stat older_st {};
    if (::fstatat(dir, previous.c_str(), &older_st, AT_SYMLINK_NOFOLLOW) == 0) {
        auto older = open_plain(dir, previous, older_st);
        if (!older) return false;
        auto tail = read_log_tail(older->get(), static_cast<std::uint64_t>(older_st.st_size), limit - lines->size());
        if (!tail) return false;
        joined = std::move(*tail);
    } else if (errno != ENOENT) {
        return false;
    }
    joined += *lines;
    auto staged = StagedFile::write_in_dir(dir, previous, joined, st.st_mode & 0777);
    if (!staged || staged->commit() != 0) return false;
    // The new ".1" reaches the disk before the log's removal does: lost power may leave the lines
    // twice, never nowhere.
    (void)::fsync(dir);
    return true;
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
