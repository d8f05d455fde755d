/*
 * Turns the links and text files of /proc into small values, giving an empty result when an entry
 * is missing or malformed. Both readers of the stat line start from one helper that cuts off the
 * command name, and the questions about running, stopped and grouped processes build on them and
 * on a scan of the thread folder. Nothing is remembered between calls, so two answers about one id
 * may describe different moments or even different processes; pairing the id with its start time
 * guards against the latter. Two path helpers at the end serve comparisons with what /proc shows.
 */
#include "platform/proc_info.hpp"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/fd.hpp"

namespace fennox::platform {

namespace {

std::optional<std::string> read_link(const std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        // readlink neither ends the text with a NUL nor reports a cut, so a completely filled
        // buffer counts as possibly cut: a target of 256 bytes is read again with room for 512.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

constexpr std::string_view kDeleted = " (deleted)";

// Accepts the text only when all of it is one number: "12x", " 12" and "" fail, "-5" passes. `out`
// may be changed even on failure ("12x" leaves 12 there), so callers must look at the result
// first.
bool parse_int(std::string_view text, std::int64_t& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::optional<ProcessExe> exe_from_link(const std::string& link_path) {
    auto link = read_link(link_path);
    if (!link) return std::nullopt;
    ProcessExe exe;
    std::string_view text = *link;
    // The kernel marks an executable that was removed (or replaced by a rename) after exec.
    if (text.ends_with(kDeleted)) {
        text.remove_suffix(kDeleted.size());
        exe.deleted = true;
    }
    exe.path = std::filesystem::path(std::string(text));
    return exe;
}

}  // namespace

std::optional<ProcessExe> process_exe(std::uint32_t pid) { return exe_from_link(fmt::format("/proc/{}/exe", pid)); }

std::optional<ProcessExe> own_exe() { return exe_from_link("/proc/self/exe"); }

bool process_hidden(std::uint32_t pid) {
    // One byte is enough: a longer target is cut silently, and only success or the errno value
    // matters here.
    char target[1];
    if (::readlink(fmt::format("/proc/{}/exe", pid).c_str(), target, sizeof target) >= 0) return false;
    // A process that is gone, a zombie or a kernel thread has no program to hide (ENOENT).
    return errno == EACCES || errno == EPERM;
}

std::optional<std::filesystem::path> process_cwd(std::uint32_t pid) {
    auto link = read_link(fmt::format("/proc/{}/cwd", pid));
    // Unlike for an executable, the old path is not handed out with the mark stripped: a deleted
    // folder gives none.
    if (!link || std::string_view(*link).ends_with(kDeleted)) return std::nullopt;
    return std::filesystem::path(*link);
}

std::optional<ProcessUids> process_uids(std::uint32_t pid) {
    auto status = read_file(fmt::format("/proc/{}/status", pid));
    if (!status) return std::nullopt;
    std::string_view text = *status;
    // The leading line break ties the match to the start of a line, and the 5 skipped below is the
    // length of this pattern. From "Uid:\t1000\t0\t0\t0" the loop takes the first two numbers,
    // real 1000 and effective 0.
    auto pos = text.find("\nUid:");
    if (pos == std::string_view::npos) return std::nullopt;
    text.remove_prefix(pos + 5);
    text = text.substr(0, text.find('\n'));
    std::int64_t ids[2];
    for (auto& id : ids) {
        auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        text.remove_prefix(start);
        auto end = text.find_first_of(" \t");
        if (!parse_int(text.substr(0, end), id)) return std::nullopt;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return ProcessUids{static_cast<std::uint32_t>(ids[0]), static_cast<std::uint32_t>(ids[1])};
}

namespace {

// The fields of /proc/PID/stat after the command name, from the state letter on: "pid (comm) state
// ppid pgrp session ..."; comm may itself hold ") ", so the last one ends it.
std::optional<std::string> stat_fields(std::uint32_t pid) {
    auto stat = read_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) return std::nullopt;
    auto close_paren = stat->rfind(')');
    // Skips the parenthesis and the space after it, and refuses a line that ends there. The result
    // is therefore never empty, which process_stat relies on when it takes the first character
    // unchecked.
    if (close_paren == std::string::npos || close_paren + 2 >= stat->size()) return std::nullopt;
    return stat->substr(close_paren + 2);
}

}  // namespace

std::optional<ProcessStat> process_stat(std::uint32_t pid) {
    auto line = stat_fields(pid);
    if (!line) return std::nullopt;
    std::string_view text = *line;
    ProcessStat out;
    out.state = text[0];
    text.remove_prefix(1);
    // Each pass eats one space and one number and leaves the next space in front. "S 1 42 40 0"
    // gives state 'S', ppid 1, pgid 42 and sid 40; the rest is ignored.
    std::int64_t* fields[] = {&out.ppid, &out.pgid, &out.sid};
    for (auto* field : fields) {
        if (text.empty() || text[0] != ' ') return std::nullopt;
        text.remove_prefix(1);
        auto end = text.find(' ');
        if (!parse_int(text.substr(0, end), *field)) return std::nullopt;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return out;
}

std::optional<ProcessMark> process_mark(std::uint32_t pid) {
    auto line = stat_fields(pid);
    if (!line) return std::nullopt;
    // The start time is field 22 of the line, the 20th from the state letter on.
    std::string_view text = *line;
    // Each pass drops one field with its space, so 19 passes leave the 20th in front.
    for (int skip = 0; skip < 19; ++skip) {
        auto space = text.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        text.remove_prefix(space + 1);
    }
    std::uint64_t started = 0;
    auto end = text.find(' ');
    const std::string_view field = text.substr(0, end);
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), started);
    if (ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
    return ProcessMark{pid, started};
}

std::optional<ProcessMark> own_process_mark() { return process_mark(static_cast<std::uint32_t>(::getpid())); }

namespace {

bool ended_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Ended threads count as stopped, since they will not run again; otherwise one finished thread
// would keep a stopped process from being seen as such.
bool stopped_state(char state) { return state == 'T' || state == 't' || ended_state(state); }

// Whether a thread of process `pid`, other than thread `skip`, is in a state `matches` accepts; a
// thread whose state cannot be read out of its stat line counts with the state '\0', one that has
// ended meanwhile not at all. None when the process is gone.
template <typename Matches>
std::optional<bool> any_thread(std::uint32_t pid, std::uint32_t skip, Matches matches) {
    DIR* dir = ::opendir(fmt::format("/proc/{}/task", pid).c_str());
    if (dir == nullptr) return std::nullopt;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        std::int64_t tid = 0;
        // Failing to parse also weeds out "." and "..". Zero is refused anyway, so a `skip` of 0
        // leaves out no thread.
        if (!parse_int(entry->d_name, tid) || tid <= 0 || tid == static_cast<std::int64_t>(skip)) continue;
        auto task = read_file(fmt::format("/proc/{}/task/{}/stat", pid, tid));
        if (!task) continue;
        auto close_paren = task->rfind(')');
        const bool readable = close_paren != std::string::npos && close_paren + 2 < task->size();
        if (matches(readable ? (*task)[close_paren + 2] : '\0')) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool process_running(std::uint32_t pid) {
    auto stat = process_stat(pid);
    if (!stat) return false;
    if (!ended_state(stat->state)) return true;
    // The first thread has the process id as its thread id and was just seen to have ended, so it
    // is skipped. An unreadable state is no proof of running, and a missing thread folder means
    // the process is gone.
    return any_thread(pid, pid, [](char state) { return state != '\0' && !ended_state(state); }).value_or(false);
}

// Both checks are needed: a zombie keeps its start time and would still match its mark, while a
// running process under the id may be a later one. An empty mark never equals a real one.
bool mark_alive(const ProcessMark& mark) { return process_mark(mark.pid) == mark && process_running(mark.pid); }

bool process_stopped(std::uint32_t pid) {
    // Looks for a single thread that is not stopped. The state '\0' is such a one, so an
    // unreadable thread makes the answer false, whereas a process that is gone gives true.
    return !any_thread(pid, 0, [](char state) { return !stopped_state(state); }).value_or(false);
}

std::vector<std::uint32_t> process_group_members(std::uint32_t pgid) {
    std::vector<std::uint32_t> members;
    for (std::uint32_t pid : all_process_ids()) {
        auto stat = process_stat(pid);
        if (!stat || stat->pgid != static_cast<std::int64_t>(pgid)) continue;
        // The stat line of a zombie still names its group, so members that have ended must be
        // dropped separately.
        if (!process_running(pid)) continue;
        members.push_back(pid);
    }
    return members;
}

std::vector<std::uint32_t> all_process_ids() {
    std::vector<std::uint32_t> ids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return ids;
    while (dirent* entry = ::readdir(dir)) {
        std::int64_t pid = 0;
        // Entries that are not numbers, such as "self", are passed over, and the upper bound keeps
        // the cast from cutting an id short.
        if (!parse_int(entry->d_name, pid) || pid <= 0 || pid > 0xFFFFFFFF) continue;
        ids.push_back(static_cast<std::uint32_t>(pid));
    }
    ::closedir(dir);
    return ids;
}

std::optional<std::string> process_command_line(std::uint32_t pid) {
    auto text = read_file(fmt::format("/proc/{}/cmdline", pid));
    if (!text) return std::nullopt;
    while (!text->empty() && text->back() == '\0') text->pop_back();
    // Runs after the trailing NULs are gone, so "nginx\0-p\0/x\0" becomes "nginx -p /x" with no
    // space at the end. An empty file gives an empty string, not none.
    for (char& c : *text) {
        if (c == '\0') c = ' ';
    }
    return std::move(*text);
}

std::uint32_t current_uid() { return static_cast<std::uint32_t>(::getuid()); }

bool leads_own_process_group(std::uint32_t pid) {
    auto stat = process_stat(pid);
    return stat && stat->pgid == static_cast<std::int64_t>(pid);
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return path.lexically_normal();
    auto canon = std::filesystem::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

// Walks both paths in step, so "/srv/application" is not inside "/srv/app" although the text
// begins the same. A path that runs out before the folder does lies above it and gives false.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.lexically_normal();
    auto f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi) {
        // A trailing separator of the folder shows up as an empty last element.
        if (fi->empty() && std::next(fi) == f.end()) break;
        if (pi == p.end() || *pi != *fi) return false;
        ++pi;
    }
    return true;
}

}  // namespace fennox::platform
