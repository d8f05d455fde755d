#pragma once
// How this process could run fennox-helper, for the advice that tells a user what to run: the way to
// elevate, and, where there is none, the helper command line an administrator runs once.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/elevation_method.hpp"

namespace fennox::access {

struct HelperWay {
    elevate::ElevationMethod method = elevate::ElevationMethod::Unavailable;
    std::optional<std::filesystem::path> helper;  // none when it is not installed

    // The helper as found now, and this process's method for it (Unavailable when it is not installed).
    static HelperWay of_process();

    // Whether the advice gives a line to run: there is no way to elevate, but the helper is installed
    // where no account but root can change it (an administrator runs the line with root's rights).
    bool gives_line() const;

    // The helper's command line for `args` (display_command) when gives_line, else none.
    std::optional<std::string> line(const std::vector<std::string>& args) const;
};

}  // namespace fennox::access
