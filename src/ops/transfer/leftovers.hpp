#pragma once
// Folders that no stored site accounts for: site folders left by a failed creation or import, and
// certificate folders whose clean-up failed. `prune` lists them and, when asked, deletes them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "services/site_services.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

inline constexpr std::string_view leftover_kind_site = "site";
inline constexpr std::string_view leftover_kind_certificate = "certificate";

struct Leftover {
    std::string path;  // as displayed (broken UTF-8 replaced)
    std::string kind;  // leftover_kind_site or leftover_kind_certificate
    std::uint64_t size = 0;
    // The folder itself, as found (for removal).
    std::filesystem::path folder;
    // The services that still run from a site folder (its pid files name live service processes,
    // services::services_running_from): the folder is in use and prune leaves it.
    std::vector<services::RunningService> running;

    bool in_use() const { return !running.empty(); }

    friend bool operator==(const Leftover&, const Leftover&) = default;
};

// The total size of the files and links below a folder, links counted with their own size and never
// followed; what cannot be listed or read counts 0. Never fails.
std::uint64_t dir_size(const std::filesystem::path& dir);

// The folders in `sites_dir` that are neither named after a stored site nor a stored site's path,
// then the folders in `ca_sites_dir` not named after a stored site's domain; largest first, equal
// sizes in the order found. A site folder that services of the runtime cache `runtimes_dir` still
// run from says which (`running`). Links are never followed: an entry that is a link is not a folder here.
// A folder that cannot be listed gives no leftovers.
std::vector<Leftover> scan_leftovers(const std::vector<Site>& sites, const std::filesystem::path& sites_dir,
                                     const std::filesystem::path& ca_sites_dir,
                                     const std::filesystem::path& runtimes_dir);

// scan_leftovers of the stored sites, the data folder's `sites` and the `sites` folder of `ca`;
// Internal when the sites cannot be read.
std::expected<std::vector<Leftover>, AppError> find_leftovers(AppContext& ctx);

// The site leftovers that hold a database folder (`db`), when the store holds no site at all: then
// the state database may have been lost or replaced, and those folders are somebody's sites.
std::vector<const Leftover*> unclaimed_databases(const std::vector<Site>& sites, const std::vector<Leftover>& leftovers);

}  // namespace fennox::ops
