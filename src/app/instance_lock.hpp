#pragma once
// The single-instance lock: run/fennox.lock holds the decimal pid of the one fennox process that owns
// the sites. Commands that change anything take it; read-only commands do not.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/paths.hpp"
#include "platform/proc_info.hpp"

namespace fennox {

class LockError {
public:
    enum class Kind { AlreadyRunning, Io };
    static LockError already_running(std::uint32_t pid) { return {Kind::AlreadyRunning, pid, {}}; }
    static LockError io(std::string os_text) { return {Kind::Io, 0, std::move(os_text)}; }

    Kind kind() const { return kind_; }
    std::uint32_t pid() const { return pid_; }
    std::string message() const;

private:
    LockError(Kind kind, std::uint32_t pid, std::string text) : kind_(kind), pid_(pid), text_(std::move(text)) {}
    Kind kind_;
    std::uint32_t pid_;
    std::string text_;
};

struct LockHolder {
    bool alive = false;
    std::optional<std::uint32_t> pid;  // absent when the file holds no readable number
};

// Reads a lock file: the number it holds (white space around it and a leading '+' allowed) and whether
// that process is running a fennox program (/proc/PID/exe is this executable or is named fennox):
// an id that an unrelated process got after a killed fennox left the file holds nothing. An
// unreadable file or a pid outside 1..INT_MAX counts as not alive.
LockHolder lock_holder(const std::filesystem::path& lock_file);

// Whether this very process holds the instance lock.
bool holds_instance_lock(const Paths& paths);

// Whether the process of the mark (the very one, not another under its id) runs and holds the lock.
bool holds_instance_lock(const Paths& paths, const platform::ProcessMark& mark);

class InstanceLock {
public:
    // Takes the lock for this process. A file naming a live process gives AlreadyRunning; a stale one
    // is replaced. The check, the removal and the new file happen under an advisory lock on a guard
    // file beside it, so two processes can never both take it.
    static std::expected<InstanceLock, LockError> acquire(const Paths& paths);
    static std::expected<InstanceLock, LockError> acquire_at(const std::filesystem::path& lock_file);

    // Removes the file when it still names this process; the outcome is 0 or an errno value.
    int release();

    const std::filesystem::path& path() const { return path_; }
    std::uint32_t pid() const { return pid_; }

private:
    InstanceLock(std::filesystem::path path, std::uint32_t pid) : path_(std::move(path)), pid_(pid) {}
    std::filesystem::path path_;
    std::uint32_t pid_;
};

}  // namespace fennox
