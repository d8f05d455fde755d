#pragma once
// Where fennox-helper is installed: FENNOX_HELPER, beside our own program, in its libexec folders,
// then on PATH.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/elevate_error.hpp"

namespace fennox::elevate {

inline constexpr std::string_view helper_file_name = "fennox-helper";

// What the search looks at.
struct HelperSearch {
    std::optional<std::string> helper_variable;           // FENNOX_HELPER, when set (even empty)
    std::optional<std::filesystem::path> own_executable;  // our program, when it can be told
    std::string path_variable;                            // PATH

    // The values of this process.
    static HelperSearch of_process();
};

// The first candidate that names an existing regular file (links followed): the FENNOX_HELPER value;
// beside our program, its libexec folder and ../libexec (written without the "..": PREFIX/libexec);
// the PATH folders.
// When none does: "the privileged helper (fennox-helper) is not installed; looked in {}" with every
// candidate tried before PATH, in order, joined by ", "; no hint.
std::expected<std::filesystem::path, ElevateError> find_helper_in(const HelperSearch& search);

// find_helper_in with this process's values.
std::expected<std::filesystem::path, ElevateError> find_helper();

}  // namespace fennox::elevate
