#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Checks of the path arguments by name: where a path resolves to and what it names.
// These follow links; an elevated run adds the stricter checks of `secure_open`.
namespace fennox::helper {

// True when some component of the path equals `word`, ignoring ASCII letter case (whole components only).
bool path_has_component_ci(const std::filesystem::path& path, std::string_view word);

// Resolves the path (it must exist) and requires a component named "fennox" in the result.
std::expected<std::filesystem::path, std::string> canonical_under_data_dir(const std::filesystem::path& path,
                                                                            std::string_view label);

// A regular file below the data folder. Returns its canonical path.
std::expected<std::filesystem::path, std::string> validate_cert_path(const std::filesystem::path& path);

// A web server (nginx, httpd or apache2) in the runtime cache below the data folder. Returns its canonical path.
std::expected<std::filesystem::path, std::string> validate_server_exe(const std::filesystem::path& path);

}  // namespace fennox::helper
