/*
 * Builds the paths of installed runtimes and decides from the marker file alone whether one counts
 * as installed. The paths nest: marker and executable both hang off the install folder, so a
 * change of layout belongs in that one function.
 */
#include "runtime/install_paths.hpp"

#include <fmt/format.h>

#include "runtime/fs_util.hpp"

namespace fennox::runtime {

std::filesystem::path runtime_install_dir(const std::filesystem::path& runtimes_dir, RuntimeKind kind,
                                          std::string_view version) {
    // Joining an absolute path would replace everything before it, hence the need for a checked
    // version.
    return runtimes_dir / dir_name(kind) / version;
}

std::filesystem::path runtime_marker_path(const std::filesystem::path& runtimes_dir, RuntimeKind kind,
                                          std::string_view version) {
    return runtime_install_dir(runtimes_dir, kind, version) / marker_name;
}

bool runtime_is_installed(const std::filesystem::path& runtimes_dir, const CatalogEntry& entry) {
    return marker_present(runtime_marker_path(runtimes_dir, entry.kind, entry.version));
}

std::filesystem::path runtime_exe_path(const std::filesystem::path& runtimes_dir, const CatalogEntry& entry) {
    return runtime_install_dir(runtimes_dir, entry.kind, entry.version) / entry.exe;
}

// Doubled braces are fmt's escape for literal ones. The version goes in without JSON escaping, so
// it must hold no quote or backslash.
std::string marker_text(std::string_view version) { return fmt::format("{{\"version\":\"{}\"}}", version); }

}  // namespace fennox::runtime
