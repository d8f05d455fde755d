#pragma once
// What every command that enters a site does for its folder first: the logs its services write
// while nothing of ours watches are cut back past their limit, and what writes of fennox's that
// were killed midway left is removed.
#include <filesystem>

namespace fennox::ops {

class AppContext;

// Cuts back the site's logs (services::cap_site_logs) and removes the leftovers of killed writes
// (remove_write_leftovers), under the instance lock only: a command that holds it goes ahead; one
// that does not (the read-only `access`) takes it for this when it is free, and otherwise leaves
// both to the command that holds it, which may be writing or cutting there itself. Never fails.
void keep_site_folder(AppContext& ctx, const std::filesystem::path& site_dir);

}  // namespace fennox::ops
