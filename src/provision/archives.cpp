/*
 * Gets a WordPress core archive into the shared cache folder and unpacks it into a site.
 * fetch_wordpress drives the work: it takes a cached archive that passes check_wordpress_archive,
 * or else downloads one to a hidden name, checks it there and renames it into place. Each source
 * that fails leaves a reason, and these are joined into one error when no source is left.
 * unpack_wordpress and unpack_wordpress_themes share one helper and differ in the prefix they
 * strip and in what happens to entries outside it.
 */
#include "provision/archives.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/download_progress.hpp"
#include "app/names.hpp"
#include "app/utf8.hpp"
#include "platform/os_error.hpp"
#include "provision/archive_check.hpp"
#include "runtime/archive.hpp"
#include "runtime/download.hpp"
#include "runtime/endpoints.hpp"
#include "runtime/runtime_error.hpp"
#include "runtime/text.hpp"
#include "runtime/version_lists.hpp"

namespace fennox::provision {

namespace fs = std::filesystem;

namespace {

// The order is the order of preference, for cache lookups and for downloads alike.
constexpr std::string_view kExtensions[] = {"tar.gz", "zip"};

// A value that is not valid UTF-8 is treated like an unset variable, so the callers go on to their
// next choice.
std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The link itself is looked at, not its target, so a dangling link counts as existing. A path that
// cannot be examined, say for lack of permission, counts as absent.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A failed removal is ignored, so the reason the caller is about to report is not replaced by a
// lesser one.
void remove_quiet(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Why one archive could not be had; the URL when its server said it has no such file.
struct ArchiveFailure {
    // Goes into the list of attempts that fetch_wordpress joins into its final error.
    std::string text;
    // Set only when the server does not have the file. Any other failure leaves it empty, which
    // fetch_wordpress takes to mean that the release may well be offered.
    std::optional<std::string> not_offered_at;
};

// Downloads one extension's archive into the cache folder. The body goes to a hidden name first and
// is checked there, so neither WP-CLI nor a later fetch ever sees a partial or broken archive under
// the cache name.
std::expected<fs::path, ArchiveFailure> download_archive(const ProgressHub& hub, std::string_view version,
                                                         std::string_view extension, const fs::path& cache_dir) {
    auto url = runtime::endpoints::endpoint_url(runtime::endpoints::Endpoint::WordPressDownloads,
                                                fmt::format("/wordpress-{}.{}", version, extension));
    if (!url) return std::unexpected(ArchiveFailure{url.error().message(), std::nullopt});
    // For process 4711 and the zip of 6.8.2 the hidden name is
    // ".fennox-4711-wordpress-6.8.2-en_US.zip"; the check below picks its reader by that ending.
    const fs::path final_path = cache_dir / wordpress_archive_name(version, extension);
    // Hidden, and ending like the final name, which tells the archive's format.
    const fs::path staging = cache_dir / fmt::format(".fennox-{}-{}", ::getpid(), final_path.filename().string());
    const std::string label = fmt::format("WordPress {}", version);
    if (auto fetched = download_blocking(hub, label, *url, staging); !fetched) {
        remove_quiet(staging);
        const auto& error = fetched.error();
        return std::unexpected(ArchiveFailure{
            error.message(), error.not_offered() ? std::optional(error.where_not_offered())
                                                 : std::nullopt});
    }
    // Only a whole archive of the release asked for may stand under its name: every later create of
    // this version would install whatever is cached there.
    if (auto sound = check_wordpress_archive(staging, version); !sound) {
        remove_quiet(staging);
        if (sound.error().unreadable) {
            return std::unexpected(ArchiveFailure{"the downloaded archive does not unpack: " + sound.error().reason});
        }
        return std::unexpected(ArchiveFailure{fmt::format("the downloaded archive ({}) is not WordPress {}: {}", *url,
                                                          version, sound.error().reason)});
    }
    std::error_code ec;
    // Both names lie in the same folder, so the rename stays on one file system and puts the whole
    // file in place in one step.
    fs::rename(staging, final_path, ec);
    if (ec) {
        remove_quiet(staging);
        return std::unexpected(
            ArchiveFailure{fmt::format("moving it to {}: {}", final_path.string(), platform::os_error_text(ec))});
    }
    // Reported only after the rename, so a refused or unmoved archive is never announced as
    // downloaded.
    hub.report(ProgressEvent{"Downloaded", label, std::nullopt, true});
    return final_path;
}

}  // namespace

// The call returns when the transfer has ended; `progress` lives on this stack frame, and the
// callback refers to it only during the transfer.
std::expected<void, runtime::RuntimeError> download_blocking(const ProgressHub& hub, std::string label,
                                                             std::string_view url, const fs::path& dest) {
    DownloadProgress progress(hub, std::move(label));
    return runtime::download::download_to_file(
        url, dest, [&](std::uint64_t done, std::optional<std::uint64_t> total) { progress.report(done, total); });
}

fs::path wordpress_cache_dir() {
    fs::path cache;
    if (auto dir = utf8_env("WP_CLI_CACHE_DIR")) {
        cache = *dir;
    } else {
        cache = fs::path(utf8_env("HOME").value_or(".")) / ".wp-cli" / "cache";
    }
    return cache / "core";
}

std::string wordpress_archive_name(std::string_view version, std::string_view extension) {
    return fmt::format("wordpress-{}-en_US.{}", version, extension);
}

// Looks at names only and opens nothing: a damaged archive is returned too. fetch_wordpress is the
// one that checks contents.
std::optional<fs::path> cached_wordpress_archive(const fs::path& folder, std::string_view version) {
    for (auto extension : kExtensions) {
        fs::path path = folder / wordpress_archive_name(version, extension);
        if (entry_exists(path)) return path;
    }
    return std::nullopt;
}

std::string resolve_wp_version(const Paths& paths, std::string_view requested) {
    std::string version(runtime::text::trim(requested));
    // " 6.7 " comes back as "6.7" without a look at the version list. The text is not validated
    // here; fetch_wordpress does that before it uses it.
    if (!version.empty() && version != "latest") return version;
    return runtime::versions::latest_wordpress_version(paths.cache_dir, std::chrono::seconds(86400))
        .value_or(std::string(fallback_wp_version));
}

std::expected<fs::path, AppError> fetch_wordpress(const ProgressHub& hub, std::string_view version) {
    return fetch_wordpress(hub, version, wordpress_cache_dir());
}

std::expected<fs::path, AppError> fetch_wordpress(const ProgressHub& hub, std::string_view version,
                                                  const fs::path& cache_dir) {
    // The version becomes part of a file name and a URL path.
    if (auto ok = names::check_version(version); !ok) return std::unexpected(AppError::validation(ok.error()));
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(cache_dir, ec);
    if (ec) {
        return std::unexpected(
            AppError::internal(fmt::format("creating {}: {}", cache_dir.string(), platform::os_error_text(ec))));
    }
    std::vector<std::string> attempts;
    // Both cached forms are tried before any download, so a good cached zip wins over fetching the
    // tar.gz. A rejected file is removed at once, which keeps cached_wordpress_archive from
    // handing it out later.
    for (auto extension : kExtensions) {
        const fs::path cached = cache_dir / wordpress_archive_name(version, extension);
        if (!entry_exists(cached)) continue;
        auto sound = check_wordpress_archive(cached, version);
        if (sound) return cached;
        remove_quiet(cached);
        if (sound.error().unreadable) {
            attempts.push_back(fmt::format("cached {} removed, it does not unpack: {}", extension, sound.error().reason));
        } else {
            attempts.push_back(
                fmt::format("cached {} removed, it is not WordPress {}: {}", extension, version, sound.error().reason));
        }
    }
    // Where every form of the release is missing at the source, the version is not offered there.
    bool offered = !attempts.empty();
    std::vector<std::string> missing;
    for (auto extension : kExtensions) {
        auto downloaded = download_archive(hub, version, extension, cache_dir);
        // The first success ends the search, and the reasons gathered so far are dropped.
        if (downloaded) return *downloaded;
        attempts.push_back(fmt::format("{}: {}", extension, downloaded.error().text));
        if (downloaded.error().not_offered_at) missing.push_back(*downloaded.error().not_offered_at);
        else offered = true;
    }
    // Reached with `offered` false only when both downloads were answered with "no such file", so
    // `missing` holds both URLs. If the tar.gz is missing but the zip fails on a broken
    // connection, `offered` is true and the general error below names both reasons.
    if (!offered) {
        return std::unexpected(AppError::validation(runtime::not_offered_text(
            fmt::format("WordPress {}", version), fmt::format("{}", fmt::join(missing, ", ")), "wp")));
    }
    return std::unexpected(
        AppError::validation(fmt::format("WordPress {} could not be downloaded ({})", version, fmt::join(attempts, "; "))));
}

namespace {

// `prefix` is the leading part of entry names that is stripped, and `outside` says what to do with
// entries that do not begin with it.
std::expected<void, ProvisionError> unpack_part(const fs::path& archive, const fs::path& dest, std::string_view prefix,
                                                runtime::OutsidePrefix outside) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", dest, ec));
    // The name alone decides, as in check_archive_reads: what does not end in ".zip" is unpacked
    // as tar.gz.
    const bool zip = archive.native().ends_with(".zip");
    auto unpacked = zip ? runtime::extract_zip(archive, dest, prefix, outside)
                        : runtime::extract_tar_gz(archive, dest, prefix, outside);
    if (!unpacked) {
        return std::unexpected(ProvisionError::other(fmt::format("unpack {}: {}", archive.string(), unpacked.error().message())));
    }
    return {};
}

}  // namespace

std::expected<void, ProvisionError> unpack_wordpress(const fs::path& archive, const fs::path& dest) {
    return unpack_part(archive, dest, "wordpress/", runtime::OutsidePrefix::Keep);
}

std::expected<void, ProvisionError> unpack_wordpress_themes(const fs::path& archive, const fs::path& dest) {
    // With the longer prefix, "wordpress/wp-content/themes/x/style.css" lands as "x/style.css" in
    // `dest`. Skip is needed here, as most of the archive lies outside that prefix.
    return unpack_part(archive, dest, "wordpress/wp-content/themes/", runtime::OutsidePrefix::Skip);
}

}  // namespace fennox::provision
