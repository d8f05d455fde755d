#include "platform/log_cut.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"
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
bool names_folder(std::uint32_t pid, const fs::path& folder) {
    if (folder.empty()) return false;
    const std::string text = folder.string();
    auto names = [&](std::uint32_t who) {
        const auto line = process_command_line(who);
        return line && line->find(text) != std::string::npos;
    };
    if (names(pid)) return true;
    const auto stat = process_stat(pid);
    return stat && stat->pgid > 0 && static_cast<std::uint32_t>(stat->pgid) != pid &&
           names(static_cast<std::uint32_t>(stat->pgid));
}

struct HeldWriters {
    std::vector<PausedProcesses> held;
    std::string busy;  // why the cut waits; empty when everything that writes is held
};

bool is_held(const std::vector<PausedProcesses>& held, std::uint32_t pid) {
    return std::ranges::any_of(held, [pid](const PausedProcesses& p) { return p.holds(pid); });
}

// Pauses every process that writes the file, and those started meanwhile that write it too, until a
// look finds nothing writing it that is not held. A paused process cannot start another, so the
// rounds end.
HeldWriters hold_writers(const struct stat& st, const LogWriterRule& writers) {
    HeldWriters out;
    for (int round = 0; round < kPauseRounds; ++round) {
        const FileWriters found = file_writers(st.st_dev, st.st_ino);
        std::vector<std::uint32_t> wanted = found.visible;
        for (std::uint32_t pid : found.hidden) {
            if (names_folder(pid, writers.folder)) wanted.push_back(pid);
        }
        std::vector<PinnedProcess> fresh;
        for (std::uint32_t pid : wanted) {
            if (is_held(out.held, pid)) continue;
            auto pinned = PinnedProcess::open(pid);
            if (!pinned) continue;  // gone: it writes no more
            // Judged after pinning, so the pause reaches the process that was judged.
            if (!writers.may_pause || !writers.may_pause(pid)) {
                out.busy = fmt::format("process {} writes it", pid);
                return out;
            }
            fresh.push_back(std::move(*pinned));
        }
        if (fresh.empty()) return out;
        auto paused = PausedProcesses::pause(std::move(fresh), kStopLimit);
        if (!paused) {
            out.busy = paused.error() == ETIMEDOUT ? "a process that writes it did not stop in time"
                                                   : fmt::format("pausing its writers failed (os error {})",
                                                                 paused.error());
            return out;
        }
        out.held.push_back(std::move(*paused));
    }
    out.busy = "processes that write it kept starting others";
    return out;
}

LogCutResult failed(const fs::path& file, int errnum) { return {file, LogCut::Failed, errnum, {}}; }

std::expected<UniqueFd, int> open_folder(const fs::path& dir) {
    return open_cloexec(dir.empty() ? fs::path(".") : dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// The cut of the file `file`, named `name` in the folder open as `dir`.
LogCutResult cut_in(int dir, const fs::path& file, const std::string& name, std::uint64_t limit,
                    const LogWriterRule& writers) {
    // Opened without following a link and without waiting on a FIFO: only a plain file is cut.
    int raw;
    do {
        raw = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        if (errno == ENOENT) return {file, LogCut::Missing, 0, {}};
        if (errno == ELOOP) return {file, LogCut::NotPlain, 0, {}};
        return failed(file, errno);
    }
    UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(file, errno);
    // Emptying a file with another name would empty it there too.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return {file, LogCut::NotPlain, 0, {}};
    if (static_cast<std::uint64_t>(st.st_size) <= limit) return {file, LogCut::Small, 0, {}};

    HeldWriters writing = hold_writers(st, writers);
    if (!writing.busy.empty()) return {file, LogCut::Busy, 0, writing.busy};
    // From here until `writing` is let go nobody writes the file.
    if (::fstat(fd.get(), &st) != 0) return failed(file, errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size <= limit) return {file, LogCut::Small, 0, {}};
    // The last `limit` bytes and the one before them, which tells whether they begin a line.
    auto tail = read_at(fd.get(), static_cast<off_t>(size - limit - 1), static_cast<std::size_t>(limit) + 1);
    if (!tail) return failed(file, tail.error());
    // Begin at a whole line; a window without any line end is kept as it is.
    const auto newline = tail->find('\n');
    tail->erase(0, newline != std::string::npos && newline + 1 < tail->size() ? newline + 1 : 1);
    fs::path previous = file;
    previous += ".1";
    auto staged = StagedFile::write_in_dir(dir, previous, *tail, st.st_mode & 0777);
    if (!staged) return failed(previous, staged.error());
    if (int err = staged->commit(); err != 0) return failed(previous, err);
    if (::ftruncate(fd.get(), 0) != 0) return failed(file, errno);
    return {file, LogCut::Cut, 0, {}};
}

}  // namespace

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
    std::vector<std::string> names;
    const int listing = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return {failed(dir, errno)};
    DIR* stream = ::fdopendir(listing);
    if (stream == nullptr) {
        const int err = errno;
        ::close(listing);
        return {failed(dir, err)};
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.ends_with(".log")) names.push_back(name);
    }
    ::closedir(stream);
    std::ranges::sort(names);
    std::vector<LogCutResult> results;
    for (const auto& name : names) results.push_back(cut_in(folder->get(), dir / name, name, limit, writers));
    return results;
}

}  // namespace fennox::platform
