/*
 * Turns a loose PHP version request into a full version by trying three sources in order: the
 * trimmed text itself, the Debian bundles on linux-x64, then a fixed alias table. The shorter
 * overload loads the built-in manifest and the host's glibc version and hands them to the other
 * one.
 */
#include "runtime/php_version.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/debbundle.hpp"

namespace fennox::runtime {

namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Two dots make three parts: "7.4.33" passes, "7.4" and "latest" do not.
bool has_three_parts(std::string_view text) { return std::count(text.begin(), text.end(), '.') == 2; }

}  // namespace

std::string php_version_alias(std::string_view version) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> table = {{
        {"latest", "8.5.5"}, {"8", "8.5.5"},    {"8.5", "8.5.5"},  {"8.4", "8.4.20"}, {"8.3", "8.3.30"},
        {"8.2", "8.2.28"},   {"8.1", "8.1.32"}, {"8.0", "8.0.30"}, {"7.4", "7.4.33"}, {"7.3", "7.3.33"},
        {"7.2", "7.2.34"},   {"7.1", "7.1.33"}, {"7", "7.0.33"},   {"7.0", "7.0.33"}, {"5", "5.6.40"},
        {"5.0", "5.6.40"},   {"5.1", "5.6.40"}, {"5.2", "5.6.40"}, {"5.3", "5.6.40"}, {"5.4", "5.6.40"},
        {"5.5", "5.6.40"},   {"5.6", "5.6.40"},
    }};
    for (const auto& [alias, full] : table) {
        if (alias == version) return std::string(full);
    }
    // A text without an alias is no error here: "9.1" comes back as "9.1".
    return std::string(version);
}

std::string resolve_php_version(const debbundle::Manifest& manifest, std::optional<GlibcVersion> host,
                                std::string_view requested, Platform platform) {
    const std::string_view text = trim(requested);
    // This comes before the bundle match so that an exact request is never swapped for a newer
    // release.
    if (has_three_parts(text)) return std::string(text);
    if (platform == Platform::LinuxX64) {
        if (auto matched = debbundle::match_deb_php_version(manifest, host, text)) return *matched;
    }
    return php_version_alias(text);
}

std::string resolve_php_version(std::string_view requested, Platform platform) {
    debbundle::Manifest manifest;
    if (platform == Platform::LinuxX64) {
        // A manifest that fails to parse stays empty and its error is dropped, since this function
        // returns a plain string.
        if (auto parsed = debbundle::deb_manifest()) manifest = std::move(*parsed);
    }
    return resolve_php_version(manifest, host_glibc_version(), requested, platform);
}

}  // namespace fennox::runtime
