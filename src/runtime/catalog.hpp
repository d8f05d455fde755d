#pragma once
// What the runtime manager can install: pinned rows, URL templates for versions without a row, and
// the install entry point that makes a runtime present in the runtime cache.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kinds.hpp"
#include "runtime/manifest.hpp"
#include "runtime/progress.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

// One downloadable artefact. A plain value, never changed after construction.
struct CatalogEntry {
    std::string version;                     // used unchanged in URLs and as the install folder's name
    std::string url;                         // absolute address of the artefact
    std::string checksum;                    // SHA-256 as 64 hex digits, any case; empty: not verified
    std::string exe;                         // relative "/"-separated path of the executable or file
    std::optional<std::string> archive_root; // top folder of every entry, with its trailing "/"
    Platform platform = Platform::LinuxX64;
    ArchiveKind archive = ArchiveKind::Zip;
    RuntimeKind kind = RuntimeKind::Php;

    static CatalogEntry windows_x64(RuntimeKind kind, std::string version, std::string url, ArchiveKind archive,
                                    std::optional<std::string> archive_root, std::string exe);
    static CatalogEntry linux_x64(RuntimeKind kind, std::string version, std::string url, ArchiveKind archive,
                                  std::optional<std::string> archive_root, std::string exe);

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// The twenty pinned rows (fourteen for windows-x64, then six for linux-x64), URLs built on the
// endpoints of this process's environment.
std::vector<CatalogEntry> pinned_catalog();

// An entry from the URL templates (PHP, MariaDB, MySQL) for a version without a pinned row, or none.
std::optional<CatalogEntry> runtime_source(RuntimeKind kind, std::string_view version, Platform platform);

// The versions the URL template of a kind serves on a platform when it serves only some, in words
// ("8.0 and later" for PHP on linux-x64), else empty.
std::string_view template_range(RuntimeKind kind, Platform platform);

class RuntimeCatalog {
public:
    // The pinned rows and the runtime cache "{data_dir}/runtimes". Touches no disk.
    explicit RuntimeCatalog(std::filesystem::path data_dir);
    // A catalogue with other rows, for tests and for callers that serve their own artefacts.
    RuntimeCatalog(std::filesystem::path data_dir, std::vector<CatalogEntry> entries);

    const std::vector<CatalogEntry>& entries() const { return entries_; }
    const std::filesystem::path& runtimes_dir() const { return runtimes_dir_; }

    // The pinned row whose kind, version (byte for byte) and platform match, or none.
    std::optional<CatalogEntry> lookup(RuntimeKind kind, std::string_view version, Platform platform) const;

    // Makes the runtime present and returns the path of its executable (or single file). Downloads
    // only when the install folder lacks its ".complete" marker; `progress` is called only then
    // (bytes of the artefact, or packages of a Debian-package bundle). A version text that is not a
    // valid version fails with NotFound before any path is built.
    // Two processes installing runtimes of one kind wait for each other.
    std::expected<std::filesystem::path, RuntimeError> ensure_runtime(RuntimeKind kind, std::string_view version,
                                                                      Platform platform,
                                                                      const ProgressFn& progress = {}) const;
    // The same, also setting `fetched` to true once a download for it came through whole (every
    // package of a bundle), whether the install then succeeds or fails; otherwise `fetched` is left as
    // it was. An error status or a broken transfer sets nothing.
    std::expected<std::filesystem::path, RuntimeError> ensure_runtime(RuntimeKind kind, std::string_view version,
                                                                      Platform platform, const ProgressFn& progress,
                                                                      bool& fetched) const;

    // Verifies (when the entry has a checksum) and unpacks or copies an artefact through the staging
    // folder into the install folder; returns the executable's path. An artefact that does not put
    // the executable in its place fails with Other "{kind} {version}: {exe} missing after extracting
    // {url}" and installs nothing; so does one whose program (nginx, PHP, Apache, a database server
    // of this platform) does not answer its version question (see check_version_answer). What a
    // failed install left in the staging folder is cleared by the next one, read-only folders too.
    std::expected<std::filesystem::path, RuntimeError> install_runtime(const CatalogEntry& entry,
                                                                       const std::filesystem::path& artefact) const;

    // Downloads, checks and unpacks a list of Debian packages into one install folder, which counts
    // as installed once its program answers its version question; an entry that cannot be written
    // fails the install. `progress`
    // gets (packages done, package count) after each package. When an archive the packages come
    // from has no host, nothing is fetched: with the packages' `release` known, the error names the
    // setting and the suite it needs (see debbundle::check_archives).
    std::expected<std::filesystem::path, RuntimeError> install_deb_bundle(
        RuntimeKind kind, std::string_view version, std::string_view exe,
        const std::vector<debbundle::DebPackage>& packages, const ProgressFn& progress = {},
        const std::optional<debbundle::PackageRelease>& release = std::nullopt) const;

    // The versions of a kind that this machine can install, newest first, joined by ", ": the pinned
    // rows, the template's range and, for PHP on linux-x64, the bundles that run on this host.
    std::string offered_versions(RuntimeKind kind, Platform platform) const;

private:
    // install_runtime, with the MySQL extras unpacked into the staging folder before the server is
    // asked its version when `with_extras`.
    std::expected<std::filesystem::path, RuntimeError> install_artefact(const CatalogEntry& entry,
                                                                        const std::filesystem::path& artefact,
                                                                        bool with_extras) const;

    // ensure_runtime and install_deb_bundle, setting `*downloaded` (when given) as the `fetched`
    // overload describes.
    std::expected<std::filesystem::path, RuntimeError> ensure(RuntimeKind kind, std::string_view version,
                                                              Platform platform, const ProgressFn& progress,
                                                              bool* downloaded) const;
    std::expected<std::filesystem::path, RuntimeError> install_bundle(
        RuntimeKind kind, std::string_view version, std::string_view exe,
        const std::vector<debbundle::DebPackage>& packages, const ProgressFn& progress,
        const std::optional<debbundle::PackageRelease>& release, bool* downloaded) const;

    std::vector<CatalogEntry> entries_;
    std::filesystem::path runtimes_dir_;
};

}  // namespace fennox::runtime
