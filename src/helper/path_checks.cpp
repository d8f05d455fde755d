/*
 * Resolves a path argument once and judges certificate and server paths on that result.
 * resolve_argument comes first, since the validators take its ResolvedPath and do not walk the
 * path again. Both validators begin with canonical_under_data_dir and stop at the first failed
 * check, whose message is the error.
 */
#include "helper/path_checks.hpp"

#include <sys/stat.h>

#include "helper/os_error.hpp"
#include "helper/text.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

// Judges the last step of the walk by its recorded stat data; a walk without steps names no file,
// and back() must not be called on it.
bool names_regular_file(const ResolvedPath& resolved) {
    return !resolved.steps.empty() && S_ISREG(resolved.steps.back().st.st_mode);
}

}  // namespace

bool path_has_component_ci(const fs::path& path, std::string_view word) {
    for (const auto& component : path) {
        // Whole components count: "Fennox" matches "fennox", "fennox-old" does not.
        if (text::iequals_ascii(text::utf8_lossy(component.native()), word)) return true;
    }
    return false;
}

std::expected<ResolvedPath, std::string> resolve_argument(const fs::path& path, std::string_view label) {
    auto resolved = walk_path(path);
    if (!resolved) return std::unexpected(std::string(label) + ": " + os_error_text(resolved.error()));
    return std::move(*resolved);
}

PathCheck canonical_under_data_dir(const ResolvedPath& resolved, std::string_view label) {
    if (!path_has_component_ci(resolved.canonical(), "fennox")) {
        return std::unexpected(std::string(label) + " is not under the Fennox data directory");
    }
    return {};
}

PathCheck validate_cert_path(const ResolvedPath& resolved) {
    if (auto ok = canonical_under_data_dir(resolved, "cert path"); !ok) return ok;
    if (!names_regular_file(resolved)) return std::unexpected("cert path is not a regular file");
    return {};
}

PathCheck validate_server_exe(const ResolvedPath& resolved) {
    if (auto ok = canonical_under_data_dir(resolved, "server path"); !ok) return ok;
    if (!names_regular_file(resolved)) return std::unexpected("server path is not a regular file");
    const fs::path canonical = resolved.canonical();
    if (!path_has_component_ci(canonical, "runtimes")) {
        return std::unexpected("server path is not under the Fennox runtimes cache");
    }
    // The stem keeps a leading dot when that is the name's only dot, as fs::path::stem does.
    const std::string stem = text::ascii_lower(text::utf8_lossy(canonical.stem().native()));
    // Only the last extension is off: "nginx.exe" passes as "nginx", while "httpd-2.4" becomes
    // "httpd-2" and is refused.
    if (stem != "nginx" && stem != "httpd" && stem != "apache2") {
        return std::unexpected(stem + " is not a bundled web server");
    }
    return {};
}

}  // namespace fennox::helper
