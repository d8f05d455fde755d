/*
 * Builds the table of pinned downloads and answers exact lookups in it. pinned_catalog turns each
 * artefact's path into a URL with one set of endpoint settings and passes it through one of the
 * two platform factories. The one-argument constructor hands that table to the two-argument one,
 * which keeps it in entries_ for lookup to scan. The URLs are therefore settled when a catalogue
 * is constructed, and a later change to the environment does not reach its rows.
 */
#include "runtime/catalog.hpp"

#include <fmt/format.h>

#include "runtime/endpoints.hpp"

namespace fennox::runtime {

using endpoints::Endpoint;

// The braces fill CatalogEntry by position, in the order its fields are declared, which is not the
// order of these parameters. Version, URL and executable are all strings, so swapping two of them
// still compiles. The empty third value is the checksum, which leaves the artefact unverified
// until a caller sets one.
CatalogEntry CatalogEntry::windows_x64(RuntimeKind kind, std::string version, std::string url, ArchiveKind archive,
                                       std::optional<std::string> archive_root, std::string exe) {
    return CatalogEntry{std::move(version), std::move(url),     {},  std::move(exe), std::move(archive_root),
                        Platform::WindowsX64, archive, kind};
}

// Depends on the same field order as windows_x64; adding or moving a field of CatalogEntry means
// changing both.
CatalogEntry CatalogEntry::linux_x64(RuntimeKind kind, std::string version, std::string url, ArchiveKind archive,
                                     std::optional<std::string> archive_root, std::string exe) {
    return CatalogEntry{std::move(version), std::move(url),   {},  std::move(exe), std::move(archive_root),
                        Platform::LinuxX64, archive, kind};
}

std::vector<CatalogEntry> pinned_catalog() {
    // The url lambda holds this by reference, so it must stay a local that outlives every call
    // below.
    const auto settings = endpoints::EndpointSettings::from_environment();
    // Every endpoint used here has a built-in host, so the URL always builds.
    auto url = [&](Endpoint endpoint, std::string_view path) {
        // The fallback unwraps the result without a branch; if it were ever used, the row would
        // stay in the table with a bare path as its address.
        return endpoint_url(endpoint, path, settings).value_or(std::string(path));
    };
    // This address and the next one serve a Windows and a Linux row each. The row lambdas take the
    // URL by value, so each row gets its own copy.
    const std::string wp_cli = url(Endpoint::WpCliBuilds, "/wp-cli/builds/gh-pages/phar/wp-cli.phar");
    const std::string adminer = url(Endpoint::AdminerReleases, "/vrana/adminer/releases/download/v5.4.2/adminer-5.4.2.php");
    using K = RuntimeKind;
    using A = ArchiveKind;
    // Passing {} for the root gives an empty optional, meaning the archive has no top folder to
    // strip, while a literal becomes its value.
    auto win = [](K kind, const char* version, std::string u, A archive, std::optional<std::string> root,
                  const char* exe) { return CatalogEntry::windows_x64(kind, version, std::move(u), archive, std::move(root), exe); };
    auto lin = [](K kind, const char* version, std::string u, A archive, std::optional<std::string> root,
                  const char* exe) { return CatalogEntry::linux_x64(kind, version, std::move(u), archive, std::move(root), exe); };
    // A version is written separately in the row, in the path and in the archive root, wherever it
    // occurs there, so an update has to change them together. The executable's path leaves the
    // root out: "bin/mariadbd.exe" goes with the root "mariadb-11.8.8-winx64/". Platforms may pin
    // different versions: nginx 1.30.4 has a Linux row, and looking it up for Windows finds
    // nothing.
    return {
        win(K::Php, "8.5.5", url(Endpoint::StaticPhp, "/static-php-cli/windows/spc-max/php-8.5.5-cli-win.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "8.4.20", url(Endpoint::StaticPhp, "/static-php-cli/windows/spc-max/php-8.4.20-cli-win.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "8.3.30", url(Endpoint::StaticPhp, "/static-php-cli/windows/spc-max/php-8.3.30-cli-win.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "7.4.33", url(Endpoint::PhpWindows, "/downloads/releases/archives/php-7.4.33-nts-Win32-vs16-x64.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "7.3.33", url(Endpoint::PhpWindows, "/downloads/releases/archives/php-7.3.33-nts-Win32-VC15-x64.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "7.2.34", url(Endpoint::PhpWindows, "/downloads/releases/archives/php-7.2.34-nts-Win32-VC15-x64.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "7.1.33", url(Endpoint::PhpWindows, "/downloads/releases/archives/php-7.1.33-nts-Win32-VC14-x64.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "7.0.33", url(Endpoint::PhpWindows, "/downloads/releases/archives/php-7.0.33-nts-Win32-VC14-x64.zip"), A::Zip, {}, "php.exe"),
        win(K::Php, "5.6.40", url(Endpoint::PhpWindows, "/downloads/releases/archives/php-5.6.40-nts-Win32-VC11-x64.zip"), A::Zip, {}, "php.exe"),
        win(K::MariaDb, "11.8.8", url(Endpoint::MariaDbArchive, "/mariadb-11.8.8/winx64-packages/mariadb-11.8.8-winx64.zip"), A::Zip,
            "mariadb-11.8.8-winx64/", "bin/mariadbd.exe"),
        win(K::Nginx, "1.30.2", url(Endpoint::NginxDownloads, "/download/nginx-1.30.2.zip"), A::Zip, "nginx-1.30.2/", "nginx.exe"),
        win(K::WpCli, "2.12.0", wp_cli, A::Phar, {}, "wp-cli.phar"),
        win(K::Mailpit, "1.28.0", url(Endpoint::MailpitReleases, "/axllent/mailpit/releases/download/v1.28.0/mailpit-windows-amd64.zip"),
            A::Zip, {}, "mailpit.exe"),
        win(K::Adminer, "5.4.2", adminer, A::PhpFile, {}, "adminer.php"),
        lin(K::Php, "8.5.5", url(Endpoint::StaticPhp, "/static-php-cli/bulk/php-8.5.5-cli-linux-x86_64.tar.gz"), A::TarGz, {}, "php"),
        lin(K::MariaDb, "11.8.8",
            url(Endpoint::MariaDbArchive, "/mariadb-11.8.8/bintar-linux-systemd-x86_64/mariadb-11.8.8-linux-systemd-x86_64.tar.gz"),
            A::TarGz, "mariadb-11.8.8-linux-systemd-x86_64/", "bin/mariadbd"),
        lin(K::Nginx, "1.30.4", url(Endpoint::NginxStatic, "/nginx-binaries/nginx-1.30.4-x86_64-linux"), A::Executable, {}, "nginx"),
        lin(K::WpCli, "2.12.0", wp_cli, A::Phar, {}, "wp-cli.phar"),
        lin(K::Mailpit, "1.28.0", url(Endpoint::MailpitReleases, "/axllent/mailpit/releases/download/v1.28.0/mailpit-linux-amd64.tar.gz"),
            A::TarGz, {}, "mailpit"),
        lin(K::Adminer, "5.4.2", adminer, A::PhpFile, {}, "adminer.php"),
    };
}

RuntimeCatalog::RuntimeCatalog(std::filesystem::path data_dir)
    : RuntimeCatalog(std::move(data_dir), pinned_catalog()) {}

// The rows are taken as given, without a check for duplicates or for a missing platform.
RuntimeCatalog::RuntimeCatalog(std::filesystem::path data_dir, std::vector<CatalogEntry> entries)
    : entries_(std::move(entries)), runtimes_dir_(std::move(data_dir) / "runtimes") {}

// Returns a copy, so the result stays valid after the catalogue is gone. Versions are not matched
// by prefix: "8.5" does not find the row "8.5.5".
std::optional<CatalogEntry> RuntimeCatalog::lookup(RuntimeKind kind, std::string_view version,
                                                   Platform platform) const {
    for (const auto& entry : entries_) {
        // The first match wins, so a later row with the same kind, version and platform is never
        // returned.
        if (entry.kind == kind && entry.version == version && entry.platform == platform) return entry;
    }
    return std::nullopt;
}

}  // namespace fennox::runtime
