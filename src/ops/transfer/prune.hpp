#pragma once
#include <expected>
#include <vector>

#include "app/app_error.hpp"
#include "ops/transfer/leftovers.hpp"

namespace fennox::ops {

class AppContext;

// Finds the leftovers and deletes them one by one, largest first; returns the list found. A folder
// that services still run from (Leftover::in_use) is left as it is; every other one is deleted. Each
// must lie inside the sites folder or the `ca` folder (Validation "{} is outside Fennox's data
// directory; refusing to delete it" otherwise); links are removed, never followed. The first failure
// ends it: the folders before it are gone, the rest stay. When the store holds no site at all and a
// leftover site folder holds a database, nothing is deleted: the state database may have been lost
// or replaced, and a Validation error says so.
std::expected<std::vector<Leftover>, AppError> prune_leftovers(AppContext& ctx);

}  // namespace fennox::ops
