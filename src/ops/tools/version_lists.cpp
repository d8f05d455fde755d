/*
 * Maps a word to a list kind, then runs that kind's runtime lookup on the context's pool while the
 * calling thread blocks until it ends.
 */
#include "ops/tools/version_lists.hpp"

#include "ops/app_context.hpp"
#include "runtime/text.hpp"
#include "runtime/version_lists.hpp"

namespace fennox::ops {

VersionListKind version_list_kind(std::string_view what) {
    if (what == "php") return VersionListKind::Php;
    if (what == "wp") return VersionListKind::WordPress;
    // Text that matches nothing ends as MariaDb, not as an error: "MySQL" gives MySql, while "PHP"
    // gives MariaDb, since only this comparison ignores case.
    return runtime::text::iequals(what, "mysql") ? VersionListKind::MySql : VersionListKind::MariaDb;
}

std::expected<std::vector<std::string>, AppError> list_versions(AppContext& ctx, std::string_view what) {
    namespace versions = runtime::versions;
    const auto kind = version_list_kind(what);
    auto task = ctx.pool.submit([kind, cache_dir = ctx.paths.cache_dir] {
        switch (kind) {
            case VersionListKind::Php:
                return versions::list_php_versions(runtime::host_platform, cache_dir, version_list_max_age);
            case VersionListKind::WordPress: return versions::wordpress_versions(cache_dir, version_list_max_age);
            case VersionListKind::MySql:
                return versions::list_mysql_versions(runtime::host_platform, cache_dir, version_list_max_age);
            case VersionListKind::MariaDb: break;
        }
        return versions::list_mariadb_versions(runtime::host_platform, cache_dir, version_list_max_age);
    });
    // Two results are nested: the outer tells whether the task completed, the inner whether the
    // lookup succeeded, so the outer is checked before the inner is read.
    auto done = task.wait();
    if (!done) return std::unexpected(AppError::internal(done.error().message));
    if (!*done) return std::unexpected(runtime::to_app_error(done->error()));
    return std::move(**done);
}

}  // namespace fennox::ops
