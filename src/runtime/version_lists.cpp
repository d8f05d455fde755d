/*
 * Produces version lists by describing each upstream as a ListSource and handing it to one shared
 * routine, cached_list. That routine tries a fresh cache, then the network, then an older cache,
 * and writes a newly parsed page back to the cache file. Platform filters and additions are
 * applied to the list being returned, after caching, so the file holds what upstream listed and
 * the result can still depend on the platform and host asking.
 */
#include "runtime/version_lists.hpp"

#include <fmt/format.h>

#include "runtime/debbundle.hpp"
#include "runtime/download.hpp"
#include "runtime/endpoints.hpp"
#include "runtime/version_cache.hpp"
#include "runtime/version_order.hpp"
#include "runtime/version_pages.hpp"

namespace fennox::runtime::versions {
namespace {

using endpoints::Endpoint;
namespace fs = std::filesystem;

// One upstream list: where it is cached and fetched, how its page is read, what every returned
// list goes through, and how an empty page is answered.
struct ListSource {
    fs::path cache_file;
    // None where upstream publishes no builds: past a fresh cache the list is empty.
    std::optional<Endpoint> endpoint;
    std::string path;
    // Must be set whenever `endpoint` is: calling an empty std::function throws. The mac PHP
    // sources set neither, and cached_list returns before it would parse.
    std::function<VersionList(const std::string&)> parse;  // gives the list newest first
    // Runs on cached and fetched lists alike, so it must give the right result from the unfiltered
    // list each time. The default leaves the list as it is.
    std::function<void(VersionList&)> post = [](VersionList&) {};
    // PHP answers an empty page with any cache it read, even an empty one, and names the index.
    bool php_rules = false;
};

// Invalid versions go before the caller tests for emptiness, so a page holding nothing but invalid
// ones counts as an empty page and is not cached.
VersionList read_page(const ListSource& source, const std::string& page) {
    auto list = source.parse(page);
    drop_invalid_versions(list);
    return list;
}

std::expected<VersionList, RuntimeError> cached_list(const ListSource& source, std::chrono::seconds ttl) {
    auto cache = read_cached_index(source.cache_file);
    // Done before the freshness test: a young cache left with no valid version is then not fresh,
    // and upstream is asked.
    if (cache) drop_invalid_versions(cache->versions);
    // Call this just when `cache` holds a value. It works on a copy, so `post` does not alter the
    // cached list.
    auto from_cache = [&] {
        auto list = cache->versions;
        source.post(list);
        return list;
    };
    if (cache && is_fresh(*cache, unix_now(), ttl)) return from_cache();

    if (!source.endpoint) return VersionList{};

    auto url = endpoints::endpoint_url(*source.endpoint, source.path);
    // A URL that cannot be built is carried on as a failed fetch, so both failures share the cache
    // fallback below.
    auto page = url ? download::fetch_text(*url)
                    : std::expected<std::string, RuntimeError>(std::unexpect, url.error());
    if (!page) {
        // An empty cache does not hide a failed fetch, not even under `php_rules`; that exception
        // applies to an empty page alone.
        if (cache && !cache->versions.empty()) return from_cache();
        return std::unexpected(page.error());
    }

    auto parsed = read_page(source, *page);
    if (!parsed.empty()) {
        // Stored before `post`, because a filtered list would be wrong for another platform or a
        // changed host. The result is ignored: a failed write merely means asking upstream again.
        write_cached_index(source.cache_file, CachedIndex{unix_now(), parsed});
        source.post(parsed);
        return parsed;
    }
    // An empty PHP cache may still answer, since `post` can add bundle versions to it on
    // linux-x64. For the other lists it falls through to the error.
    if (cache && (source.php_rules || !cache->versions.empty())) return from_cache();
    if (source.php_rules)
        return std::unexpected(RuntimeError::other(fmt::format("no PHP versions found in the index at {}", *url)));
    // `url` holds a value here, as a page was fetched from it. Emptiness was judged before `post`,
    // so a list that filtering empties is returned as a success, not as this error.
    return std::unexpected(RuntimeError::other(fmt::format("upstream listed no versions at {}", *url)));
}

VersionList sorted(VersionList list) {
    sort_newest_first(list);
    return list;
}

// A list read with a page parser of three-part versions and ordered by the version key.
ListSource three_part_list(fs::path cache_file, Endpoint endpoint, std::string path,
                         VersionList (*parse)(std::string_view)) {
    // `post` and `php_rules` keep their defaults here; callers set their platform filter
    // afterwards. The parser is a plain function pointer captured by value, so the closure stays
    // valid after this returns.
    return ListSource{.cache_file = std::move(cache_file),
                    .endpoint = endpoint,
                    .path = std::move(path),
                    .parse = [parse](const std::string& page) { return sorted(parse(page)); }};
}

}  // namespace

std::string php_cache_file_name(Platform platform) {
    return fmt::format("php-versions-{}.json", platform_text(platform));
}

void merge_bundle_php_versions(Platform platform, VersionList& list) {
    // Other platforms keep both the contents and the order of their list.
    if (platform != Platform::LinuxX64) return;
    merge_php_versions(list, debbundle::deb_php_versions());
}

std::expected<VersionList, RuntimeError> list_php_versions(Platform platform, const fs::path& cache_dir,
                                                           std::chrono::seconds ttl) {
    // The cache name includes the platform because each one reads a different page or suffix, so
    // their lists are not interchangeable.
    ListSource source{.cache_file = cache_dir / php_cache_file_name(platform), .php_rules = true};
    source.post = [platform](VersionList& list) { merge_bundle_php_versions(platform, list); };
    switch (platform) {
        case Platform::WindowsX64:
        case Platform::WindowsX86: {
            std::string suffix = platform == Platform::WindowsX64 ? "-x64.zip" : "-x86.zip";
            source.endpoint = Endpoint::PhpWindows;
            source.path = "/downloads/releases/archives/";
            // `suffix` is captured by value because the parser runs in cached_list, after this
            // block's local is gone. It picks the builds of one architecture from an index shared
            // by both.
            source.parse = [suffix](const std::string& page) { return sorted(parse_php_windows_index(page, suffix)); };
            break;
        }
        case Platform::LinuxX64:
            source.endpoint = Endpoint::StaticPhp;
            source.path = "/static-php-cli/bulk/";
            source.parse = [](const std::string& page) { return sorted(parse_php_linux_index(page)); };
            break;
        case Platform::MacArm64:
        case Platform::MacX64:
            break;  // no builds to list
    }
    return cached_list(source, ttl);
}

std::expected<VersionList, RuntimeError> list_mysql_versions(Platform platform, const fs::path& cache_dir,
                                                             std::chrono::seconds ttl) {
    auto source = three_part_list(cache_dir / mysql_cache_file_name, Endpoint::MySqlDownloads, "/archives/community/",
                                parse_mysql_archives);
    // All platforms share one MySQL cache file. On windows-x86 the legacy filter picks from it,
    // elsewhere the current one, without another fetch.
    source.post = platform == Platform::WindowsX86 ? filter_mysql_legacy : filter_mysql_current;
    return cached_list(source, ttl);
}

std::expected<VersionList, RuntimeError> list_mariadb_versions(Platform platform, const fs::path& cache_dir,
                                                               std::chrono::seconds ttl) {
    auto source = three_part_list(cache_dir / mariadb_cache_file_name, Endpoint::MariaDbArchive, "/",
                                parse_mariadb_listing);
    // The cache file is shared between platforms here too. The C library filter depends on the
    // running host, so it is applied anew to each answer and its outcome is not stored.
    source.post = [platform](VersionList& list) {
        if (platform == Platform::WindowsX86) {
            filter_mariadb_legacy(list);
            return;
        }
        filter_mariadb_current(list);
        if (platform == Platform::LinuxX64) filter_mariadb_glibc(list);
    };
    return cached_list(source, ttl);
}

std::expected<VersionList, RuntimeError> cached_wordpress_versions(const fs::path& cache_file,
                                                                   std::chrono::seconds ttl) {
    // The parser's order is kept without sorting, so it must already deliver the newest version
    // first; latest_wordpress_version relies on that.
    ListSource source{.cache_file = cache_file,
                  .endpoint = Endpoint::WordPressApi,
                  .path = "/core/stable-check/1.0/",
                  .parse = [](const std::string& page) { return parse_wordpress_versions(page); }};
    return cached_list(source, ttl);
}

std::expected<VersionList, RuntimeError> wordpress_versions(const fs::path& cache_dir, std::chrono::seconds ttl) {
    return cached_wordpress_versions(cache_dir / wordpress_cache_file_name, ttl);
}

std::optional<std::string> latest_wordpress_version(const fs::path& cache_dir, std::chrono::seconds ttl) {
    auto list = wordpress_versions(cache_dir, ttl);
    // The reason for a failure is dropped here; callers that need it should use
    // wordpress_versions. The empty test also guards front(), which is undefined on an empty
    // vector.
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

}  // namespace fennox::runtime::versions
