#pragma once
// Paths that a server we start opens by itself, at places its configuration or command line names:
// pid files, sockets, logs, temporary folders. Servers follow links there like any program does, so
// these count as our own writes: nothing may stand in their place that leads elsewhere.
#include <filesystem>
#include <optional>
#include <span>

namespace fennox::platform {

enum class ServerPath {
    // Made anew by the server at every start (a pid file, a socket, a socket's lock file): whatever
    // stands there goes, a folder with everything in it.
    Scratch,
    // A folder the server writes into (its temporary files): a real folder stays; anything else
    // that stands there (a link, wherever it leads; a file) goes.
    Folder,
    // A file the server appends to or keeps across starts (a log, its own database): a plain file
    // with one name stays; a link, a file that has another name elsewhere, a device or a pipe goes
    // (only its name here: a file with another name keeps its content there). A folder stays; the
    // server says so when it cannot use it.
    Kept,
};

// Clears the path for a server about to start, never following a link. Returns 0 (also when
// nothing stands there) or the errno value of the removal that failed.
int clear_server_path(const std::filesystem::path& path, ServerPath kind);

// A path a server opens by itself, and how it is cleared before the server starts.
struct ServerPathSpec {
    std::filesystem::path path;
    ServerPath kind = ServerPath::Scratch;
    friend bool operator==(const ServerPathSpec&, const ServerPathSpec&) = default;
};

// The path whose clearing failed, and the errno value of the removal.
struct ServerPathFailure {
    std::filesystem::path path;
    int err = 0;
};

// Clears each path in turn (clear_server_path), stopping at the first that fails.
std::optional<ServerPathFailure> clear_server_paths(std::span<const ServerPathSpec> places);

}  // namespace fennox::platform
