#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "helper/path_walk.hpp"

// Checks of the path arguments on their one resolution (see path_walk.hpp): where the path leads and what it
// names. An elevated run adds the stricter checks of `secure_open`.
namespace fennox::helper {

using PathCheck = std::expected<void, std::string>;

// True when some component of the path equals `word`, ignoring ASCII letter case (whole components only).
bool path_has_component_ci(const std::filesystem::path& path, std::string_view word);

// Resolves the path argument (it must exist). The error is "{label}: {system error}".
std::expected<ResolvedPath, std::string> resolve_argument(const std::filesystem::path& path, std::string_view label);

// Requires a component named "fennox" in the resolved path.
PathCheck canonical_under_data_dir(const ResolvedPath& resolved, std::string_view label);

// A regular file below the data folder.
PathCheck validate_cert_path(const ResolvedPath& resolved);

// A web server (nginx, httpd or apache2) in the runtime cache below the data folder.
PathCheck validate_server_exe(const ResolvedPath& resolved);

}  // namespace fennox::helper
