#pragma once
// A running site's log files stay bounded. Nothing of ours runs beside a site's services between
// commands, so each command that touches a site cuts back the files that grew past a limit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "supervisor/supervisor_error.hpp"

namespace fennox::supervisor {

// 4 MiB: some tens of thousands of requests, enough to see what a site did lately.
inline constexpr std::uint64_t kLogSizeLimit = std::uint64_t{4} << 20;

// When the regular file `file` (a link is left alone) holds more than `limit` bytes: its last `limit`
// bytes, from the first whole line among them, become "<file>.1" (a new file replacing an older
// one), and the file itself is emptied in place. Every service opens its logs for appending, so a
// process that still writes to it goes on at its start; what it writes between the copy and the
// emptying is lost. Returns whether the file was cut; a missing file is not.
std::expected<bool, SupervisorError> cap_log_file(const std::filesystem::path& file, std::uint64_t limit);

// cap_log_file for every "*.log" file directly in `dir`; returns the files it cut. A file that cannot
// be cut is logged and left as it is.
std::vector<std::filesystem::path> cap_log_files(const std::filesystem::path& dir, std::uint64_t limit = kLogSizeLimit);

}  // namespace fennox::supervisor
