#pragma once
// Moving a site to another database engine or version: its data carried across by a logical dump
// taken with the old server and restored into a fresh data folder of the new one, with the old data
// folder set aside until the new server holds everything, and a journal that lets the next command
// finish or undo a move that was interrupted.
#include <cstdint>
#include <expected>
#include <string_view>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The command `db NAME ENGINE VERSION`. Returns the site's view with its warnings (site access), or
// the error; on every error after the data folder was set
// aside the old folder, engine and version are back ("the move to {engine} {version} failed, so the
// site was left on {old engine} {old version}. Its data was not touched. ({reason})"). The same
// engine and version as now return the view at once. A site that was running ends running, one
// that was not ends stopped. The dump stays in the site folder's "db-export".
std::expected<SiteView, AppError> switch_database(AppContext& ctx, const SiteEntry& entry, std::string_view engine,
                                                  std::string_view version);

}  // namespace fennox::ops
