#pragma once
// Words for the process that holds a TCP port, for the errors that say a port is taken: its
// program, its pid and where it runs from, so a user can tell a leftover server of the site itself
// (running from the site's folder) from an unrelated program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fennox::supervisor {

// "/x/mariadbd, pid 1234, running from the site's folder", "/usr/bin/python3, pid 99, running from
// /home/u", or without the folder when it cannot be read. None when no holder can be found (nothing
// listens, or it is another user's process).
std::optional<std::string> port_holder_text(std::uint16_t port, const std::filesystem::path& site_dir);

}  // namespace fennox::supervisor
