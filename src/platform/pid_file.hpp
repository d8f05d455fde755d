#pragma once
// Pid files: one decimal process id, written by us or by the program itself.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fennox::platform {

// The pid in a pid file's text: one unsigned 32-bit decimal number that may start with one "+",
// with white space (ASCII or Unicode) around it; none for anything else ("-5", "12 34", "12x", "").
std::optional<std::uint32_t> parse_pid_text(std::string_view text);

// The pid that the file names; none when it is missing, unreadable or holds no pid.
std::optional<std::uint32_t> read_pid_file(const std::filesystem::path& pid_file);

// Writes `pid` in decimal (digits only) to `pid_file`, creating its folder; replaced whole through a
// fresh temporary file beside it (write_file_atomic), so a link or a file of someone else's standing
// there is replaced, never written through. Returns 0 or an errno value.
int write_pid_file(const std::filesystem::path& pid_file, std::uint32_t pid);

// The same for the pid file `relative` below the folder `root`, never through a folder swapped for a
// link (write_file_atomic_below); the folders must exist.
int write_pid_file_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::uint32_t pid);

}  // namespace fennox::platform
