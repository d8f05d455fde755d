#pragma once
// A running site's log files stay bounded. Nothing of ours runs beside a site's services between
// commands, so each command that works on a site (and each that works on the front proxy) cuts
// back the files that grew past a limit, without losing a line its programs write meanwhile (see
// platform/log_cut.hpp).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/log_cut.hpp"

namespace fennox::supervisor {

// platform::cut_log_files for the "*.log" files of `dir`, logging each file cut and each one left as
// it is (a link, a file with several names, one written by a process that may not be paused).
// Returns the files it cut. Only under the instance lock: two cuts of one log at once would leave a
// stale ".1".
std::vector<std::filesystem::path> cap_log_files(const std::filesystem::path& dir,
                                                 const platform::LogWriterRule& writers,
                                                 std::uint64_t limit = platform::kLogSizeLimit);

}  // namespace fennox::supervisor
