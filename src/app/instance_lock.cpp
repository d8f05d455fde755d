#include "app/instance_lock.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"

namespace fennox {

namespace fs = std::filesystem;

std::string LockError::message() const {
    if (kind_ == Kind::AlreadyRunning) {
        return fmt::format("Fennox is already running (pid {}) and owns the sites. Close it and try again.", pid_);
    }
    return "could not take the instance lock: " + text_;
}

namespace {

// Whether the process runs a fennox program: this very executable, or one named fennox (another
// install of it). After a kill the lock file stays, and its id may go to any process later; only a
// fennox can hold the sites. Another account's process hides its executable: its command line's
// program name is all there is to go by.
bool runs_fennox(std::uint32_t pid) {
    if (pid == platform::current_pid()) return true;
    constexpr std::string_view program_name = "fennox";
    if (auto exe = platform::process_exe(pid)) {
        if (exe->path.filename() == program_name) return true;
        auto own = platform::own_exe();
        return own && own->path == exe->path;
    }
    auto command = platform::process_command_line(pid);
    if (!command) return false;
    const std::string_view text = *command;
    return fs::path(std::string(text.substr(0, text.find(' ')))).filename() == program_name;
}

}  // namespace

LockHolder lock_holder(const fs::path& lock_file) {
    auto text = platform::read_file(lock_file);
    if (!text) return {};
    std::string_view s = *text;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return {};
    return {platform::process_alive(pid) && runs_fennox(pid), pid};
}

bool holds_instance_lock(const Paths& paths) {
    const LockHolder holder = lock_holder(paths.lock_file());
    return holder.alive && holder.pid == platform::current_pid();
}

bool holds_instance_lock(const Paths& paths, const platform::ProcessMark& mark) {
    const LockHolder holder = lock_holder(paths.lock_file());
    return holder.alive && holder.pid == mark.pid && platform::mark_alive(mark);
}

namespace {

// The advisory lock on the guard file beside the lock file, under which the check, the removal and
// the new file happen.
std::expected<platform::FileLock, int> take_guard(const fs::path& lock_file) {
    fs::path guard = lock_file;
    guard += ".guard";
    return platform::FileLock::exclusive(guard);
}

// Creates the lock file only when it does not exist and writes `pid` into it. 0, EEXIST or an errno.
int create_lock_file(const fs::path& path, std::uint32_t pid) {
    auto fd = platform::open_cloexec(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (!fd) return fd.error();
    int err = platform::write_all(fd->get(), std::to_string(pid));
    // A file we made but could not fill would only confuse the next reader.
    if (err != 0) ::unlink(path.c_str());
    return err;
}

LockError io(int err) { return LockError::io(platform::os_error_text(err)); }

}  // namespace

std::expected<InstanceLock, LockError> InstanceLock::acquire(const Paths& paths) { return acquire_at(paths.lock_file()); }

std::expected<InstanceLock, LockError> InstanceLock::acquire_at(const fs::path& lock_file) {
    std::error_code ec;
    fs::create_directories(lock_file.parent_path(), ec);
    if (ec) return std::unexpected(io(ec.value()));
    auto guard = take_guard(lock_file);
    if (!guard) return std::unexpected(io(guard.error()));

    std::uint32_t pid = platform::current_pid();
    int err = create_lock_file(lock_file, pid);
    if (err == EEXIST) {
        LockHolder holder = lock_holder(lock_file);
        // Our own id can only come from an earlier process that had it (ids are reused, and a
        // container's command often gets the same one every time): no other instance holds it.
        if (holder.alive && holder.pid != pid) return std::unexpected(LockError::already_running(*holder.pid));
        // Stale: its holder is gone (or it never held a number). Nobody else can be between this
        // check and the new file, since every acquire holds the guard.
        ::unlink(lock_file.c_str());
        err = create_lock_file(lock_file, pid);
    }
    if (err != 0) return std::unexpected(io(err));
    return InstanceLock(lock_file, pid);
}

int InstanceLock::release() {
    auto guard = take_guard(path_);
    LockHolder holder = lock_holder(path_);
    if (holder.alive && holder.pid == pid_) return ::unlink(path_.c_str()) == 0 ? 0 : errno;
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) return 0;  // another instance's file, or a stale one: not ours
    return ::unlink(path_.c_str()) == 0 ? 0 : errno;
}

}  // namespace fennox
