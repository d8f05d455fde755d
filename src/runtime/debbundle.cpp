/*
 * Answers which PHP or Apache built from Debian packages suits this machine, and where its
 * binaries, extensions and libraries lie below an installed root. PHP versions come from a
 * Manifest: they are filtered by the host's glibc, sorted newest first, then matched against a
 * request by prefix. Overloads that take no manifest load the built-in one and pass it to the
 * overload that does the work. When loading fails, they answer with none, an empty list or a plain
 * layout, and apache_layout passes the error on. Layouts are joined from root and manifest
 * entries; on disk, just the extension folder is looked for.
 */
#include "runtime/debbundle.hpp"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include "runtime/versions.hpp"

namespace fennox::runtime {

namespace {

// A library search path: the folders' texts joined with ":".
std::string join_paths(const std::vector<std::filesystem::path>& dirs) {
    std::string out;
    for (const auto& dir : dirs) {
        if (!out.empty()) out.push_back(':');
        out += dir.string();
    }
    return out;
}

}  // namespace

}  // namespace fennox::runtime

namespace fennox::runtime::debbundle {

std::optional<DebBundle> deb_bundle_for(const Manifest& manifest, std::string_view version) {
    auto it = manifest.versions.find(std::string(version));
    if (it == manifest.versions.end()) return std::nullopt;
    return it->second;
}

std::optional<DebBundle> deb_bundle_for(std::string_view version) {
    auto manifest = deb_manifest();
    if (!manifest) return std::nullopt;
    return deb_bundle_for(*manifest, version);
}

bool deb_bundle_runs_on_host(const DebBundle& bundle, std::optional<GlibcVersion> host) {
    if (!bundle.min_glibc || !host) return true;
    // A minimum that does not parse becomes a default GlibcVersion, so the comparison still takes
    // place and the bundle is not dropped outright.
    const GlibcVersion need = parse_glibc_version(*bundle.min_glibc).value_or(GlibcVersion{});
    return *host >= need;
}

std::vector<std::string> deb_php_versions(const Manifest& manifest, std::optional<GlibcVersion> host) {
    std::vector<std::string> out;
    for (const auto& [version, bundle] : manifest.versions) {
        if (deb_bundle_runs_on_host(bundle, host)) out.push_back(version);
    }
    // Compares parsed versions, since as text "8.9.1" would sort above "8.10.0".
    // match_deb_php_version relies on this order: it takes the first hit as the newest.
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return versions::parse_version(a) > versions::parse_version(b);
    });
    return out;
}

std::vector<std::string> deb_php_versions() {
    auto manifest = deb_manifest();
    if (!manifest) return {};
    return deb_php_versions(*manifest, host_glibc_version());
}

std::optional<std::string> match_deb_php_version(const Manifest& manifest, std::optional<GlibcVersion> host,
                                                 std::string_view request) {
    while (!request.empty() && request.back() == '.') request.remove_suffix(1);
    // The closing dot keeps matches on whole components: "8.1" and "8.1." both become "8.1.",
    // which fits 8.1.27 but not 8.10.2. A complete version such as "8.1.27" becomes "8.1.27." and
    // so does not match itself. An empty request leaves just ".".
    const std::string prefix = std::string(request) + ".";
    for (const auto& version : deb_php_versions(manifest, host)) {
        if (version.starts_with(prefix)) return version;
    }
    return std::nullopt;
}

std::optional<std::string> match_deb_php_version(std::string_view request) {
    auto manifest = deb_manifest();
    if (!manifest) return std::nullopt;
    return match_deb_php_version(*manifest, host_glibc_version(), request);
}

PhpLayout php_layout(const Manifest& manifest, const std::filesystem::path& root, std::string_view version,
                     Platform platform) {
    if (platform == Platform::LinuxX64) {
        if (auto bundle = deb_bundle_for(manifest, version)) {
            PhpLayout layout;
            layout.exe = root / bundle->exe;
            const auto key = versions::parse_version(version);
            // 5.3 gives true (major 5, minor 3), 5.4 and 7.0 give false. For the latter cgi stays
            // empty even if the bundle names one.
            const bool before_54 = key.major < 5 || (key.major == 5 && key.minor < 4);
            if (before_54 && bundle->cgi) layout.cgi = root / *bundle->cgi;
            layout.library_path = join_paths(deb_library_dirs(root));
            layout.extension_dir = find_extension_dir(root);
            return layout;
        }
    }
    // Reached for other platforms and for a Linux version that has no bundle: the binary then sits
    // directly in root and needs no library path.
    const bool windows = platform == Platform::WindowsX64 || platform == Platform::WindowsX86;
    return PhpLayout{root / (windows ? "php.exe" : "php"), std::nullopt, std::nullopt, std::nullopt};
}

PhpLayout php_layout(const std::filesystem::path& root, std::string_view version, Platform platform) {
    if (platform == Platform::LinuxX64) {
        if (auto manifest = deb_manifest()) return php_layout(*manifest, root, version, platform);
    }
    // An empty manifest holds no bundle, so the lookup misses and the plain layout results, both
    // off Linux and when the manifest could not be loaded.
    return php_layout(Manifest{}, root, version, platform);
}

std::optional<std::filesystem::path> find_extension_dir(const std::filesystem::path& root) {
    for (const char* base : {"usr/lib/php", "usr/lib/php5"}) {
        const std::filesystem::path dir = root / base;
        DIR* stream = ::opendir(dir.c_str());
        if (stream == nullptr) continue;
        std::optional<std::string> chosen;
        while (struct dirent* de = ::readdir(stream)) {
            std::string_view name = de->d_name;
            // Eight digits or more pick out dated names such as "20121212" and skip version
            // folders such as "8.1" as well as "." and "..".
            if (name.size() < 8 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            struct stat st;
            // stat follows links, so a link to a folder counts too. The text is copied because the
            // next readdir may overwrite d_name.
            if (::stat((dir / de->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chosen = std::string(name);
        }
        ::closedir(stream);
        // The second base is tried when the first is absent or holds no dated folder.
        if (chosen) return dir / *chosen;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> deb_library_dirs(const std::filesystem::path& root) {
    // The order is the search order: a library present in several folders is taken from the
    // earliest, so the x86_64 folders go before the general ones.
    return {root / "usr/lib" / "x86_64-linux-gnu", root / "lib" / "x86_64-linux-gnu", root / "usr/lib", root / "lib"};
}

}  // namespace fennox::runtime::debbundle

namespace fennox::runtime {

std::string runtime_library_path(const std::filesystem::path& root) {
    // These two come before the package folders, so a library found here wins over one of the same
    // name in root/usr/lib.
    std::vector<std::filesystem::path> dirs = {root / "lib", root / "lib/private"};
    for (auto& dir : debbundle::deb_library_dirs(root)) dirs.push_back(std::move(dir));
    return join_paths(dirs);
}

std::optional<std::string> apache_bundle_version(Platform platform) {
    if (platform != Platform::LinuxX64) return std::nullopt;
    auto manifest = apache_manifest();
    if (!manifest) return std::nullopt;
    return manifest->version;
}

ApacheLayout apache_layout(const debbundle::ApacheBundle& manifest, const std::filesystem::path& root) {
    return ApacheLayout{root / manifest.exe, root / manifest.modules, root / manifest.mime_types, root,
                        join_paths(debbundle::deb_library_dirs(root))};
}

std::expected<ApacheLayout, RuntimeError> apache_layout(const std::filesystem::path& root) {
    auto manifest = apache_manifest();
    if (!manifest) return std::unexpected(manifest.error());
    return apache_layout(*manifest, root);
}

}  // namespace fennox::runtime
