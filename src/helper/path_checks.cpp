#include "helper/path_checks.hpp"

#include <system_error>

#include "helper/os_error.hpp"
#include "helper/text.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

bool names_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

std::string label_text(std::string_view label) { return std::string(label); }

}  // namespace

bool path_has_component_ci(const fs::path& path, std::string_view word) {
    for (const auto& component : path) {
        if (text::iequals_ascii(text::utf8_lossy(component.native()), word)) return true;
    }
    return false;
}

std::expected<fs::path, std::string> canonical_under_data_dir(const fs::path& path, std::string_view label) {
    // An empty path names nothing (the library would resolve it to the current folder).
    std::error_code ec = std::make_error_code(std::errc::no_such_file_or_directory);
    fs::path canonical;
    if (!path.empty()) canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(label_text(label) + ": " + os_error_text(ec.value()));
    if (!path_has_component_ci(canonical, "fennox")) {
        return std::unexpected(label_text(label) + " is not under the Fennox data directory");
    }
    return canonical;
}

std::expected<fs::path, std::string> validate_cert_path(const fs::path& path) {
    auto canonical = canonical_under_data_dir(path, "cert path");
    if (!canonical) return canonical;
    if (!names_regular_file(*canonical)) return std::unexpected("cert path is not a regular file");
    return canonical;
}

std::expected<fs::path, std::string> validate_server_exe(const fs::path& path) {
    auto canonical = canonical_under_data_dir(path, "server path");
    if (!canonical) return canonical;
    if (!names_regular_file(*canonical)) return std::unexpected("server path is not a regular file");
    if (!path_has_component_ci(*canonical, "runtimes")) {
        return std::unexpected("server path is not under the Fennox runtimes cache");
    }
    // The stem keeps a leading dot when that is the name's only dot, as fs::path::stem does.
    const std::string stem = text::ascii_lower(text::utf8_lossy(canonical->stem().native()));
    if (stem != "nginx" && stem != "httpd" && stem != "apache2") {
        return std::unexpected(stem + " is not a bundled web server");
    }
    return canonical;
}

}  // namespace fennox::helper
