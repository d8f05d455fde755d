#include "platform/log_cut.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"
#include "platform/dir_below.hpp"
#include "platform/fd.hpp"
#include "platform/file_writers.hpp"
#include "platform/proc_info.hpp"
#include "platform/process_pause.hpp"

namespace fennox::platform {

namespace fs = std::filesystem;

namespace {

// How long a writer has to stop; a thread in the middle of a write finishes it first.
constexpr auto kStopLimit = std::chrono::seconds(2);
// Writers found while the others were held (a process started meanwhile by one of them): so many
// rounds at most before the cut is left for later.
constexpr int kPauseRounds = 4;
// Looks at a log nobody was seen writing that grew all the same while its ".1" file was written.
constexpr int kLooks = 4;
// Room left in the ".1" file for what a log's writers add between its writing and their pause.
constexpr std::uint64_t kRoom = 64 * 1024;

// Reads `length` bytes at `offset`, fewer when the file ends first.
std::expected<std::string, int> read_at(int fd, off_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(fd, out.data() + got, length - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// Whether a process whose files are hidden names the folder on its command line, or its group's
// leader does (an nginx worker's title names nothing; its master's does).
// A path counts where the folder's text ends the line or is followed by a space or a slash: the
// folder itself or a path inside it ("/sites/blog" is not named by "/sites/blog2").
bool names_folder(std::uint32_t pid, const fs::path& folder) {
    if (folder.empty()) return false;
    const std::string text = folder.string();
    auto names = [&](std::uint32_t who) {
        const auto line = process_command_line(who);
        if (!line) return false;
        for (auto at = line->find(text); at != std::string::npos; at = line->find(text, at + 1)) {
            const auto end = at + text.size();
            if (end == line->size() || (*line)[end] == ' ' || (*line)[end] == '/') return true;
        }
        return false;
    };
    if (names(pid)) return true;
    const auto stat = process_stat(pid);
    return stat && stat->pgid > 0 && static_cast<std::uint32_t>(stat->pgid) != pid &&
           names(static_cast<std::uint32_t>(stat->pgid));
}

bool is_held(const std::vector<PausedProcesses>& held, std::uint32_t pid) {
    return std::ranges::any_of(held, [pid](const PausedProcesses& p) { return p.holds(pid); });
}

// One look at who writes the file: the processes not held yet, pinned. `busy` says why the cut must
// wait when one of them may not be paused.
std::vector<PinnedProcess> look_for_writers(const struct stat& st, const LogWriterRule& writers,
                                            const std::vector<PausedProcesses>& held, std::string& busy) {
    const FileWriters found = file_writers(st.st_dev, st.st_ino);
    std::vector<std::uint32_t> wanted = found.visible;
    for (std::uint32_t pid : found.hidden) {
        if (names_folder(pid, writers.folder)) wanted.push_back(pid);
    }
    std::vector<PinnedProcess> fresh;
    for (std::uint32_t pid : wanted) {
        if (is_held(held, pid)) continue;
        auto pinned = PinnedProcess::open(pid);
        if (!pinned) continue;  // gone: it writes no more
        // Judged after pinning, so the pause reaches the process that was judged.
        if (!writers.may_pause || !writers.may_pause(pid)) {
            busy = fmt::format("process {} writes it", pid);
            return {};
        }
        fresh.push_back(std::move(*pinned));
    }
    return fresh;
}

// Pauses `first` and every process found writing the file meanwhile (one started by a writer), until
// a look finds nothing writing it that is not held. A paused process cannot start another, so the
// rounds end. `busy` says why the cut must wait when they cannot all be held.
std::vector<PausedProcesses> hold_writers(std::vector<PinnedProcess> first, const struct stat& st,
                                          const LogWriterRule& writers, std::string& busy) {
    std::vector<PausedProcesses> held;
    std::vector<PinnedProcess> fresh = std::move(first);
    for (int round = 0; round < kPauseRounds; ++round) {
        if (fresh.empty()) return held;
        auto paused = PausedProcesses::pause(std::move(fresh), kStopLimit);
        if (!paused) {
            busy = paused.error() == ETIMEDOUT
                       ? "a process that writes it did not stop in time"
                       : fmt::format("pausing its writers failed (os error {})", paused.error());
            return held;
        }
        held.push_back(std::move(*paused));
        fresh = look_for_writers(st, writers, held, busy);
        if (!busy.empty()) return held;
    }
    busy = "processes that write it kept starting others";
    return held;
}

// The last `limit` bytes of the first `size` bytes of the log open as `fd`, from the first whole line
// among them, staged as the file `previous` in the folder open as `dir` (written and flushed, not yet
// in place).
std::expected<StagedFile, int> stage_tail(int dir, int fd, const fs::path& previous, std::uint64_t size,
                                          std::uint64_t limit, unsigned mode) {
    auto tail = read_log_tail(fd, size, limit);
    if (!tail) return std::unexpected(tail.error());
    return StagedFile::write_in_dir(dir, previous, *tail, mode);
}

LogCutResult failed(const fs::path& file, int errnum) { return {file, LogCut::Failed, errnum, {}}; }

std::expected<UniqueFd, int> open_folder(const fs::path& dir) {
    return open_cloexec(dir.empty() ? fs::path(".") : dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// The cut of the log open as `fd` (first seen as `st`) while the processes `writing` write it: they
// are held still from before the last look at its size until it is emptied.
LogCutResult cut_held(int dir, int fd, const fs::path& file, const fs::path& previous, struct stat st,
                      std::uint64_t limit, std::vector<PinnedProcess> writing, const LogWriterRule& writers) {
    const unsigned mode = st.st_mode & 0777;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The ".1" file is written and flushed before anyone is held, leaving room for what the writers
    // add until they stand still. Held, they wait only for that little to be added, a rename and the
    // emptying; only when they wrote more is the ".1" file written anew while they are held.
    const std::uint64_t room = std::min(kRoom, limit / 4);
    auto staged = stage_tail(dir, fd, previous, size, limit - room, mode);
    if (!staged) return failed(previous, staged.error());
    std::string busy;
    const auto held = hold_writers(std::move(writing), st, writers, busy);
    if (!busy.empty()) return {file, LogCut::Busy, 0, busy};
    // From here until `held` is let go nobody writes the file.
    if (::fstat(fd, &st) != 0) return failed(file, errno);
    const auto now = static_cast<std::uint64_t>(st.st_size);
    if (now > size && now - size <= room) {
        auto added = read_at(fd, static_cast<off_t>(size), static_cast<std::size_t>(now - size));
        if (!added) return failed(file, added.error());
        if (int err = staged->append(*added); err != 0) return failed(previous, err);
    } else if (now != size) {
        if (now <= limit) return {file, LogCut::Small, 0, {}};
        staged = stage_tail(dir, fd, previous, now, limit, mode);
        if (!staged) return failed(previous, staged.error());
    }
    if (int err = staged->commit(); err != 0) return failed(previous, err);
    if (::ftruncate(fd, 0) != 0) return failed(file, errno);
    return {file, LogCut::Cut, 0, {}};
}

// The cut of the file `file`, named `name` in the folder open as `dir`.
LogCutResult cut_in(int dir, const fs::path& file, const std::string& name, std::uint64_t limit,
                    const LogWriterRule& writers) {
    // Only a plain file is cut.
    auto fd = open_log_at(dir, name, O_RDWR);
    if (!fd) {
        if (fd.error() == ENOENT) return {file, LogCut::Missing, 0, {}};
        if (fd.error() == ELOOP) return {file, LogCut::NotPlain, 0, {}};
        return failed(file, fd.error());
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return failed(file, errno);
    if (!plain_with_one_name(st)) return {file, LogCut::NotPlain, 0, {}};
    if (static_cast<std::uint64_t>(st.st_size) <= limit) return {file, LogCut::Small, 0, {}};

    fs::path previous = file;
    previous += ".1";
    const unsigned mode = st.st_mode & 0777;
    for (int look = 0; look < kLooks; ++look) {
        std::string busy;
        auto writing = look_for_writers(st, writers, {}, busy);
        if (!busy.empty()) return {file, LogCut::Busy, 0, busy};
        if (!writing.empty()) return cut_held(dir, fd->get(), file, previous, st, limit, std::move(writing), writers);
        // Nobody writes it now. A writer that appended and closed it just before the look has its
        // last lines in the size taken after the look: the size taken before would cut them away.
        if (::fstat(fd->get(), &st) != 0) return failed(file, errno);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size <= limit) return {file, LogCut::Small, 0, {}};
        auto staged = stage_tail(dir, fd->get(), previous, size, limit, mode);
        if (!staged) return failed(previous, staged.error());
        if (::fstat(fd->get(), &st) != 0) return failed(file, errno);
        if (static_cast<std::uint64_t>(st.st_size) == size) {
            if (int err = staged->commit(); err != 0) return failed(previous, err);
            if (::ftruncate(fd->get(), 0) != 0) return failed(file, errno);
            return {file, LogCut::Cut, 0, {}};
        }
        // It grew meanwhile: a process opened it after the look. Look again, to hold that one still.
    }
    return {file, LogCut::Busy, 0, "it kept growing while no process was seen writing it"};
}

}  // namespace

std::expected<UniqueFd, int> open_log_at(int dir, const std::string& name, int access) {
    int raw;
    do {
        raw = ::openat(dir, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(errno);
    return UniqueFd(raw);
}

bool plain_with_one_name(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

std::expected<std::string, int> read_log_tail(int fd, std::uint64_t size, std::uint64_t limit) {
    if (size <= limit) return read_at(fd, 0, static_cast<std::size_t>(size));
    // The last `limit` bytes and the one before them, which tells whether they begin a line.
    auto tail = read_at(fd, static_cast<off_t>(size - limit - 1), static_cast<std::size_t>(limit) + 1);
    if (!tail) return std::unexpected(tail.error());
    // Begin at a whole line; a window without any line end is kept as it is.
    const auto newline = tail->find('\n');
    tail->erase(0, newline != std::string::npos && newline + 1 < tail->size() ? newline + 1 : 1);
    return tail;
}

LogCutResult cut_log_file(const fs::path& file, std::uint64_t limit, const LogWriterRule& writers) {
    auto dir = open_folder(file.parent_path());
    if (!dir) return dir.error() == ELOOP || dir.error() == ENOTDIR ? LogCutResult{file, LogCut::NotPlain, 0, {}}
                                                                    : failed(file, dir.error());
    return cut_in(dir->get(), file, file.filename().string(), limit, writers);
}

std::vector<LogCutResult> cut_log_files(const fs::path& dir, std::uint64_t limit, const LogWriterRule& writers) {
    // A logs folder swapped for a link is not ours to cut in.
    auto folder = open_folder(dir);
    if (!folder) {
        if (folder.error() == ENOENT) return {};
        if (folder.error() == ELOOP || folder.error() == ENOTDIR) return {{dir, LogCut::NotPlain, 0, {}}};
        return {failed(dir, folder.error())};
    }
    auto names = names_in(folder->get(), [](std::string_view name) { return name.size() > 4 && name.ends_with(".log"); });
    if (!names) return {failed(dir, names.error())};
    std::ranges::sort(*names);
    std::vector<LogCutResult> results;
    for (const auto& name : *names) results.push_back(cut_in(folder->get(), dir / name, name, limit, writers));
    return results;
}

}  // namespace fennox::platform
