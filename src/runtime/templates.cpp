/*
 * Builds a catalog entry for a requested version by filling fixed patterns for the download URL,
 * the folder inside the archive and the executable. runtime_source picks the builder by runtime
 * kind, and each builder then chooses by platform. An empty result means there is no pattern for
 * that combination; an entry does not prove that a server has the file.
 */
#include <fmt/format.h>

#include "runtime/catalog.hpp"
#include "runtime/endpoints.hpp"
#include "runtime/versions.hpp"

namespace fennox::runtime {

namespace {

using endpoints::Endpoint;

// When no URL can be formed the bare path is returned, so the builders need no error branch.
std::string url_on(Endpoint endpoint, const std::string& path) {
    // The template endpoints all have built-in hosts.
    return endpoints::endpoint_url(endpoint, path).value_or(path);
}

// The compiler tag in the names of the PHP project's Windows release zips.
std::string_view php_compiler_tag(std::uint32_t major, std::uint32_t minor) {
    // The tag becomes part of a file name, so its letter case counts: 7.4.33 for x64 gives
    // "php-7.4.33-nts-Win32-vs16-x64.zip", while 7.3 takes "VC15". Versions from 8 on do not get
    // here, because php_source handles them before it asks for a tag.
    if (major == 7) {
        if (minor == 4) return "vs16";
        if (minor == 2 || minor == 3) return "VC15";
        return "VC14";
    }
    return "VC11";
}

std::optional<CatalogEntry> php_source(std::string_view version, Platform platform) {
    // Without a dot, find gives npos and substr takes the whole text, so "8" is read as major 8
    // and minor 0.
    const std::size_t dot = version.find('.');
    const std::uint32_t major = versions::parse_version_part(version.substr(0, dot));
    std::uint32_t minor = 0;
    if (dot != std::string_view::npos) {
        std::string_view rest = version.substr(dot + 1);
        // For "7.4.33" the rest is "4.33", and the part before its dot gives minor 4. The minor
        // version matters only for the compiler tag.
        minor = versions::parse_version_part(rest.substr(0, rest.find('.')));
    }
    const std::string v(version);
    auto windows_release = [&](std::string_view arch) {
        return url_on(Endpoint::PhpWindows, fmt::format("/downloads/releases/archives/php-{}-nts-Win32-{}-{}.zip", v,
                                                        php_compiler_tag(major, minor), arch));
    };
    // The entry starts out with the Windows values, a zip holding php.exe; the Linux case has to
    // replace both the archive kind and the executable.
    CatalogEntry entry{v, {}, {}, "php.exe", std::nullopt, platform, ArchiveKind::Zip, RuntimeKind::Php};
    switch (platform) {
        case Platform::WindowsX64:
            // From 8 on the static build is used, whose name carries no compiler tag; older
            // versions come from the PHP project's release archive.
            entry.url = major >= 8 ? url_on(Endpoint::StaticPhp, fmt::format("/static-php-cli/windows/spc-max/php-{}-cli-win.zip", v))
                                   : windows_release("x64");
            return entry;
        case Platform::WindowsX86:
            // This limit and the Linux one below are repeated in words by template_range, so a
            // change to either must be made there too.
            if (major >= 8) return std::nullopt;
            entry.url = windows_release("x86");
            return entry;
        case Platform::LinuxX64:
            if (major < 8) return std::nullopt;
            entry.url = url_on(Endpoint::StaticPhp, fmt::format("/static-php-cli/bulk/php-{}-cli-linux-x86_64.tar.gz", v));
            entry.archive = ArchiveKind::TarGz;
            entry.exe = "php";
            return entry;
        case Platform::MacArm64:
        case Platform::MacX64: return std::nullopt;
    }
    return std::nullopt;
}

// The version is not parsed, only inserted, so any text gives an entry on Windows and Linux. In
// each case the archive root is the archive's file name without its ending, plus a slash; the URL
// and the root therefore have to change together.
std::optional<CatalogEntry> mariadb_source(std::string_view version, Platform platform) {
    const std::string v(version);
    CatalogEntry entry{v, {}, {}, {}, std::nullopt, platform, ArchiveKind::Zip, RuntimeKind::MariaDb};
    switch (platform) {
        case Platform::WindowsX64:
            entry.url = url_on(Endpoint::MariaDbArchive, fmt::format("/mariadb-{0}/winx64-packages/mariadb-{0}-winx64.zip", v));
            entry.archive_root = fmt::format("mariadb-{}-winx64/", v);
            entry.exe = "bin/mariadbd.exe";
            return entry;
        case Platform::WindowsX86:
            entry.url = url_on(Endpoint::MariaDbArchive, fmt::format("/mariadb-{0}/win32-packages/mariadb-{0}-win32.zip", v));
            entry.archive_root = fmt::format("mariadb-{}-win32/", v);
            // The server program has another name in this case than in the two others, which use
            // mariadbd.
            entry.exe = "bin/mysqld.exe";
            return entry;
        case Platform::LinuxX64:
            entry.url = url_on(Endpoint::MariaDbArchive,
                               fmt::format("/mariadb-{0}/bintar-linux-systemd-x86_64/mariadb-{0}-linux-systemd-x86_64.tar.gz", v));
            entry.archive = ArchiveKind::TarGz;
            entry.archive_root = fmt::format("mariadb-{}-linux-systemd-x86_64/", v);
            entry.exe = "bin/mariadbd";
            return entry;
        case Platform::MacArm64:
        case Platform::MacX64: return std::nullopt;
    }
    return std::nullopt;
}

// Archive folders are named by series, so the version needs at least one dot. "8.0.36" has dots at
// 1 and 3, which gives series "8.0" and, for 64-bit Windows, the path
// "/archives/mysql-8.0/mysql-8.0.36-winx64.zip". A version such as "8" has no series and yields no
// entry.
std::optional<CatalogEntry> mysql_source(std::string_view version, Platform platform) {
    const std::size_t first = version.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = version.find('.', first + 1);
    // With just one dot, second is npos and the series is the whole version.
    const std::string series(version.substr(0, second));
    const std::string v(version);
    std::string file;
    CatalogEntry entry{v, {}, {}, "bin/mysqld.exe", std::nullopt, platform, ArchiveKind::Zip, RuntimeKind::MySql};
    switch (platform) {
        case Platform::WindowsX64:
            file = fmt::format("mysql-{}-winx64.zip", v);
            entry.archive_root = fmt::format("mysql-{}-winx64/", v);
            break;
        case Platform::WindowsX86:
            file = fmt::format("mysql-{}-win32.zip", v);
            entry.archive_root = fmt::format("mysql-{}-win32/", v);
            break;
        case Platform::LinuxX64:
            file = fmt::format("mysql-{}-linux-glibc2.17-x86_64-minimal.tar.xz", v);
            entry.archive_root = fmt::format("mysql-{}-linux-glibc2.17-x86_64-minimal/", v);
            entry.archive = ArchiveKind::TarXz;
            entry.exe = "bin/mysqld";
            break;
        case Platform::MacArm64:
        case Platform::MacX64: return std::nullopt;
    }
    // The platform cases only choose the file name, so the folder pattern is written once, here;
    // the macOS cases have already returned.
    entry.url = url_on(Endpoint::MySqlArchive, fmt::format("/archives/mysql-{}/{}", series, file));
    return entry;
}

}  // namespace

// Says in words which PHP versions php_source accepts on a platform. An empty text means there is
// no range to state: 64-bit Windows has a pattern on both sides of 8.0, and macOS has none at all.
std::string_view template_range(RuntimeKind kind, Platform platform) {
    // The major version php_source switches on.
    if (kind != RuntimeKind::Php) return {};
    if (platform == Platform::LinuxX64) return "8.0 and later";
    if (platform == Platform::WindowsX86) return "below 8.0";
    return {};
}

std::optional<CatalogEntry> runtime_source(RuntimeKind kind, std::string_view version, Platform platform) {
    switch (kind) {
        case RuntimeKind::Php: return php_source(version, platform);
        case RuntimeKind::MariaDb: return mariadb_source(version, platform);
        case RuntimeKind::MySql: return mysql_source(version, platform);
        // The remaining kinds have no URL pattern, so they give no entry whatever the version.
        default: return std::nullopt;
    }
}

}  // namespace fennox::runtime
