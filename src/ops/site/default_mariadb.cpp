/*
 * Settles on a MariaDB version in up to three steps: the configured one, the first of the list,
 * then a fixed fallback. The decision itself works only on its arguments; choose_default_mariadb
 * feeds it the configuration, the host's glibc and a callback, so the list is not requested while
 * the configured version will do.
 */
#include "ops/site/default_mariadb.hpp"

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "runtime/version_lists.hpp"
#include "runtime/versions.hpp"

namespace fennox::ops {

namespace {

// Used when the candidate cannot run here and no list can be had.
constexpr std::string_view fallback_mariadb = "11.4.5";

}  // namespace

bool mariadb_runs_on(std::string_view version, runtime::GlibcVersion host) {
    const auto key = runtime::versions::parse_version(version);
    // The minor number counts only within major 11: 11.4 is old and 11.5 new, while 12.0 is new
    // although its minor is below 5.
    const bool new_series = key.major > 11 || (key.major == 11 && key.minor >= 5);
    const std::uint32_t needed_minor = new_series ? 28 : 16;
    // A host with glibc 2.17 runs 11.4.5 (17 >= 16) but not 11.5 (17 < 28).
    return host.major > 2 || (host.major == 2 && host.minor >= needed_minor);
}

std::string choose_mariadb(const std::string& candidate, std::optional<runtime::GlibcVersion> host,
                           const std::function<std::optional<std::string>()>& newest_runnable) {
    // The test for an unknown host must come first, since the other side dereferences it.
    if (!host || mariadb_runs_on(candidate, *host)) return candidate;
    if (auto chosen = newest_runnable()) {
        log::info(log_target, "the default MariaDB needs a newer glibc than this system has",
                  {{"configured", candidate}, {"chosen", *chosen}});
        return *chosen;
    }
    return std::string(fallback_mariadb);
}

std::string choose_default_mariadb(const AppContext& ctx) {
    return choose_mariadb(ctx.config.default_mariadb, runtime::host_glibc_version(), [&]() -> std::optional<std::string> {
        auto list = runtime::versions::list_mariadb_versions(runtime::host_platform, ctx.paths.cache_dir,
                                                             std::chrono::seconds(86400));
        // front() on an empty list is undefined, so emptiness is ruled out first.
        if (!list || list->empty()) return std::nullopt;
        return list->front();
    });
}

}  // namespace fennox::ops
