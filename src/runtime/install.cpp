#include <fmt/format.h>

#include "app/names.hpp"
#include "runtime/archive.hpp"
#include "runtime/catalog.hpp"
#include "runtime/deb_fetch.hpp"
#include "runtime/debbundle.hpp"
#include "runtime/download.hpp"
#include "runtime/entry_path.hpp"
#include "runtime/fs_util.hpp"
#include "runtime/install_paths.hpp"
#include "runtime/php_ini.hpp"
#include "runtime/verify.hpp"
#include "runtime/version_answer.hpp"
#include "runtime/version_order.hpp"

namespace fennox::runtime {

namespace {

using PathResult = std::expected<std::filesystem::path, RuntimeError>;

// A version becomes one folder name of the runtime cache, so it is checked before any path is built.
std::expected<void, RuntimeError> check_version_text(RuntimeKind kind, std::string_view version) {
    if (!names::check_version(version)) return std::unexpected(RuntimeError::not_found(kind, std::string(version)));
    return {};
}

std::string runtime_name(RuntimeKind kind, std::string_view version) {
    return fmt::format("{} {}", kind_name(kind), version);
}

// The executable's place inside the install folder, which it must not leave.
std::expected<std::string, RuntimeError> checked_exe_path(RuntimeKind kind, std::string_view version,
                                                          std::string_view exe) {
    auto rel = sanitize_entry_path(exe);
    if (!rel || rel->empty()) {
        return std::unexpected(
            RuntimeError::other(fmt::format("{}: invalid executable path '{}'", runtime_name(kind, version), exe)));
    }
    return std::move(*rel);
}

std::filesystem::path staging_dir(const std::filesystem::path& runtimes_dir) { return runtimes_dir / staging_name; }

// Marks a filled staging folder complete and moves it into place with one rename; an install folder
// left without a marker is replaced. The marker is written only once the runtime's program has
// answered its version question from the staging folder: nothing cut short or broken counts as
// installed, and the next try fetches it again.
std::expected<void, RuntimeError> commit_install(RuntimeKind kind, bool runs_here, const std::filesystem::path& staged,
                                                 const std::filesystem::path& exe_rel,
                                                 const std::filesystem::path& install_dir, std::string_view version) {
    if (runs_here) {
        if (auto answered = check_version_answer(kind, runtime_label(kind, version), staged, staged / exe_rel);
            !answered) {
            return answered;
        }
    }
    if (auto done = write_file_synced(staged / marker_name, marker_text(version)); !done) return done;
    if (auto made = make_dirs(install_dir.parent_path()); !made) return made;
    if (auto cleared = clear_tree(install_dir); !cleared) return cleared;
    return rename_path(staged, install_dir);
}

// Installs of one kind wait for each other across processes: the staging names are fixed per kind
// and version, so two processes installing the same runtime would clear and fill each other's
// staging folder and could mark a half-filled one complete. The lock is the kind's folder itself,
// so nothing is left behind. Once it is held, no download of this kind is under way, so the part
// files that killed runs left in the staging area go.
std::expected<platform::UniqueFd, RuntimeError> lock_kind(const std::filesystem::path& runtimes_dir, RuntimeKind kind) {
    auto lock = lock_folder(runtimes_dir / dir_name(kind));
    if (lock) download::remove_partial_downloads(staging_dir(runtimes_dir), fmt::format("{}-", dir_name(kind)));
    return lock;
}

// What a failed or killed install left in the staging folder goes, read-only folders included.
std::expected<void, RuntimeError> fresh_dir(const std::filesystem::path& dir) {
    if (auto cleared = clear_tree(dir); !cleared) return cleared;
    return make_dirs(dir);
}

}  // namespace

PathResult RuntimeCatalog::ensure_runtime(RuntimeKind kind, std::string_view version, Platform platform,
                                          const ProgressFn& progress) const {
    return ensure(kind, version, platform, progress, nullptr);
}

PathResult RuntimeCatalog::ensure(RuntimeKind kind, std::string_view version, Platform platform,
                                  const ProgressFn& progress, bool* downloaded) const {
    if (auto ok = check_version_text(kind, version); !ok) return std::unexpected(ok.error());

    if (platform == Platform::LinuxX64 && kind == RuntimeKind::Php) {
        if (auto bundle = debbundle::deb_bundle_for(version)) {
            return install_bundle(kind, version, bundle->exe, bundle->debs, progress, bundle->release, downloaded);
        }
    }
    if (kind == RuntimeKind::Apache) {
        if (platform != Platform::LinuxX64) {
            return std::unexpected(
                RuntimeError::other("Apache is only bundled for Linux at the moment; sites on this platform use nginx"));
        }
        auto manifest = apache_manifest();
        if (!manifest) return std::unexpected(manifest.error());
        return install_bundle(kind, manifest->version, manifest->exe, manifest->debs, progress, manifest->release,
                              downloaded);
    }

    std::optional<CatalogEntry> entry = lookup(kind, version, platform);
    if (!entry) entry = runtime_source(kind, version, platform);
    if (!entry) {
        return std::unexpected(RuntimeError::not_found(kind, std::string(version), offered_versions(kind, platform)));
    }

    const bool needs_extras = kind == RuntimeKind::MySql && platform == Platform::LinuxX64;
    const auto root = runtime_install_dir(runtimes_dir_, kind, entry->version);
    std::optional<platform::UniqueFd> lock;
    if (!runtime_is_installed(runtimes_dir_, *entry) || (needs_extras && !marker_present(root / extras_marker_name))) {
        auto held = lock_kind(runtimes_dir_, kind);
        if (!held) return std::unexpected(held.error());
        lock = std::move(*held);
    }

    std::filesystem::path exe;
    // Checked again under the lock: another process may have installed it meanwhile.
    if (runtime_is_installed(runtimes_dir_, *entry)) {
        exe = runtime_exe_path(runtimes_dir_, *entry);
    } else {
        const std::filesystem::path artefact =
            staging_dir(runtimes_dir_) / fmt::format("{}-{}.download", dir_name(kind), entry->version);
        if (auto got = download::download_to_file(entry->url, artefact, progress); !got) return std::unexpected(got.error());
        if (downloaded != nullptr) *downloaded = true;
        // The server answers its version only with its extra libraries beside it.
        auto installed = install_artefact(*entry, artefact, needs_extras);
        if (!installed) return installed;
        exe = std::move(*installed);
        std::error_code ec;
        std::filesystem::remove(artefact, ec);
    }

    if (kind == RuntimeKind::Php) {
        if (auto ini = ensure_php_ini(exe); !ini) return std::unexpected(ini.error());
    }
    // An install made before the extras were part of it gets them now.
    if (needs_extras) {
        if (auto extras = ensure_extras(root, staging_dir(runtimes_dir_)); !extras) return std::unexpected(extras.error());
    }
    return exe;
}

PathResult RuntimeCatalog::ensure_runtime(RuntimeKind kind, std::string_view version, Platform platform,
                                          const ProgressFn& progress, bool& fetched) const {
    return ensure(kind, version, platform, progress, &fetched);
}

PathResult RuntimeCatalog::install_runtime(const CatalogEntry& entry, const std::filesystem::path& artefact) const {
    return install_artefact(entry, artefact, false);
}

PathResult RuntimeCatalog::install_artefact(const CatalogEntry& entry, const std::filesystem::path& artefact,
                                            bool with_extras) const {
    if (auto ok = check_version_text(entry.kind, entry.version); !ok) return std::unexpected(ok.error());
    auto exe_rel = checked_exe_path(entry.kind, entry.version, entry.exe);
    if (!exe_rel) return std::unexpected(exe_rel.error());
    if (!entry.checksum.empty()) {
        auto digest = verify::sha256_file(artefact);
        if (!digest) return std::unexpected(digest.error());
        if (!digest_matches(*digest, entry.checksum)) {
            return std::unexpected(RuntimeError::checksum(runtime_name(entry.kind, entry.version),
                                                          entry.checksum, *digest));
        }
    }

    const std::filesystem::path staged =
        staging_dir(runtimes_dir_) / fmt::format("{}-{}", dir_name(entry.kind), entry.version);
    const std::string label = runtime_label(entry.kind, entry.version);
    if (auto ok = fresh_dir(staged); !ok) return std::unexpected(ok.error().within(label));

    std::optional<std::string_view> root;
    if (entry.archive_root) root = *entry.archive_root;
    std::expected<void, RuntimeError> unpacked;
    switch (entry.archive) {
        case ArchiveKind::Zip: unpacked = extract_zip(artefact, staged, root); break;
        case ArchiveKind::TarGz: unpacked = extract_tar_gz(artefact, staged, root); break;
        case ArchiveKind::TarXz: unpacked = extract_tar_xz(artefact, staged, root); break;
        case ArchiveKind::Executable:
        case ArchiveKind::Phar:
        case ArchiveKind::PhpFile: {
            const std::filesystem::path target = staged / *exe_rel;
            if (auto made = make_dirs(target.parent_path()); !made) return std::unexpected(made.error());
            // Programs must run from the cache; a PHP script only needs to be read.
            const unsigned mode = entry.archive == ArchiveKind::PhpFile ? 0644 : 0755;
            unpacked = copy_file_with_mode(artefact, target, mode);
            break;
        }
    }
    if (!unpacked) return std::unexpected(unpacked.error().within(fmt::format("{}: unpacking {}", label, entry.url)));
    // An archive whose layout is not the expected one (another top folder, say) must not become an
    // install that counts as complete: nothing would ever replace it.
    if (!path_exists(staged / *exe_rel)) {
        return std::unexpected(RuntimeError::other(fmt::format("{}: {} missing after extracting {}",
                                                               runtime_name(entry.kind, entry.version), entry.exe, entry.url)));
    }

    if (with_extras) {
        if (auto extras = ensure_extras(staged, staging_dir(runtimes_dir_)); !extras) return std::unexpected(extras.error());
    }
    const auto install_dir = runtime_install_dir(runtimes_dir_, entry.kind, entry.version);
    // Programs of other platforms are data here: nothing runs them.
    const bool runs_here = entry.platform == host_platform;
    if (auto done = commit_install(entry.kind, runs_here, staged, *exe_rel, install_dir, entry.version); !done) {
        return std::unexpected(done.error());
    }
    return runtime_exe_path(runtimes_dir_, entry);
}

PathResult RuntimeCatalog::install_deb_bundle(RuntimeKind kind, std::string_view version, std::string_view exe,
                                              const std::vector<debbundle::DebPackage>& packages,
                                              const ProgressFn& progress,
                                              const std::optional<debbundle::PackageRelease>& release) const {
    return install_bundle(kind, version, exe, packages, progress, release, nullptr);
}

PathResult RuntimeCatalog::install_bundle(RuntimeKind kind, std::string_view version, std::string_view exe,
                                          const std::vector<debbundle::DebPackage>& packages,
                                          const ProgressFn& progress,
                                          const std::optional<debbundle::PackageRelease>& release,
                                          bool* downloaded) const {
    if (auto ok = check_version_text(kind, version); !ok) return std::unexpected(ok.error());
    auto exe_rel = checked_exe_path(kind, version, exe);
    if (!exe_rel) return std::unexpected(exe_rel.error());
    const auto root = runtime_install_dir(runtimes_dir_, kind, version);
    const auto result = root / *exe_rel;
    if (marker_present(root / marker_name)) return result;
    auto lock = lock_kind(runtimes_dir_, kind);
    if (!lock) return std::unexpected(lock.error());
    // Another process may have installed it while this one waited.
    if (marker_present(root / marker_name)) return result;
    if (auto reachable = debbundle::check_archives(fmt::format("{} {} is assembled from", display_name(kind), version),
                                                   packages, release, endpoints::EndpointSettings::from_environment());
        !reachable) {
        return std::unexpected(reachable.error());
    }

    const std::string label = runtime_label(kind, version);
    const std::filesystem::path work = staging_dir(runtimes_dir_) / fmt::format("{}-{}-deb", dir_name(kind), version);
    if (auto ok = fresh_dir(work); !ok) return std::unexpected(ok.error().within(label));

    const std::uint64_t total = packages.size();
    std::uint64_t done = 0;
    for (const auto& package : packages) {
        if (auto ok = debbundle::fetch_and_unpack(package, work / fmt::format(".{}", package.file_name()), work); !ok) {
            return std::unexpected(ok.error().within(label));
        }
        ++done;
        if (progress) progress(done, total);
    }
    if (downloaded != nullptr) *downloaded = true;
    if (!path_exists(work / *exe_rel)) {
        return std::unexpected(RuntimeError::other(
            fmt::format("{}: {} missing after extracting {} packages", runtime_name(kind, version), exe, total)));
    }
    if (auto ok = commit_install(kind, true, work, *exe_rel, root, version); !ok) return std::unexpected(ok.error());
    return result;
}

std::string RuntimeCatalog::offered_versions(RuntimeKind kind, Platform platform) const {
    std::vector<std::string> versions;
    for (const auto& entry : entries_) {
        // A row the template serves anyway is named by the template's range.
        if (entry.kind == kind && entry.platform == platform &&
            (template_range(kind, platform).empty() || !runtime_source(kind, entry.version, platform))) {
            versions.push_back(entry.version);
        }
    }
    if (kind == RuntimeKind::Php && platform == Platform::LinuxX64) {
        for (auto& version : debbundle::deb_php_versions()) versions.push_back(std::move(version));
    }
    versions::sort_newest_first(versions);
    std::string out(template_range(kind, platform));
    for (const auto& version : versions) {
        if (!out.empty()) out += ", ";
        out += version;
    }
    return out;
}

}  // namespace fennox::runtime
