#pragma once
// Finding a program by its bare name the way a shell would, without running a shell.
#include <filesystem>
#include <optional>
#include <string_view>

namespace fennox::platform {

// The first folder of `path_var` (a PATH value: folders separated by ':') that holds `name` as an
// executable regular file (links followed). Empty entries are skipped rather than read as the
// current folder, so a program is never picked up from wherever we happen to stand.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_var);

}  // namespace fennox::platform
