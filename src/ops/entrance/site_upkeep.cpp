/*
 * Trims a site's logs, then clears what killed writes left, logging each removed file; when
 * another command has the lock, it logs the reason and does neither.
 */
#include "ops/entrance/site_upkeep.hpp"

#include "app/log.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/lock_if_free.hpp"
#include "ops/entrance/write_leftovers.hpp"
#include "ops/log_target.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {

void keep_site_folder(AppContext& ctx, const std::filesystem::path& site_dir) {
    // Must stay a named local that outlives both steps below, since its destructor releases a lock
    // taken here.
    LockIfFree lock(ctx.paths);
    if (!lock.held()) {
        log::info(log_target, "the site folder's logs and leftovers are left to the command that holds the lock",
                  {{"folder", site_dir.string()}, {"reason", lock.reason()}});
        return;
    }
    (void)services::cap_site_logs(site_dir, ctx.paths.runtimes_dir());
    for (const auto& file : remove_write_leftovers(site_dir)) {
        log::info(log_target, "removed what a killed write left", {{"file", file.string()}});
    }
}

}  // namespace fennox::ops
