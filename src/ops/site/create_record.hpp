#pragma once
// The first part of site creation: everything up to the stored record. A failure here stores
// nothing and creates nothing on disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_error.hpp"
#include "ops/site/create_request.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace fennox::ops {

class AppContext;

// A new site's two ports (Store::allocate_port_pair): neither they nor the ports derived from the
// HTTP port meet a port of a stored site or one a program listens on. Create and import take their
// ports here. Ports that ran out are PortBusy with the range searched, "no free port available in
// range {first}..={last}"; a failure of the database is Internal.
std::expected<std::pair<std::uint16_t, std::uint16_t>, AppError> allocate_site_ports(Store& store,
                                                                                   std::uint16_t http_base,
                                                                                   std::uint16_t https_base);

// The database name of a site: its slug with "-" turned into "_" (database names take letters,
// digits and underscores).
std::string site_db_name(std::string_view slug);

// Validation "{command}: {folder} already exists and belongs to no site; remove it or choose another
// name (`fennox prune` lists such folders)".
AppError folder_in_the_way(std::string_view command, const std::filesystem::path& folder);

// A stored site in the way of a new one is a Conflict; when that site's create did not finish (its
// folder holds the mark of wordpress_pending.hpp), the text goes on, on a line of its own, with
// wordpress_pending_text: how to finish it.

// Nothing when no stored site has `domain`, else Conflict "domain {} already exists" (see above);
// a store failure is Internal.
std::expected<void, AppError> domain_free(AppContext& ctx, const std::string& domain);

// The folder a new site named `slug` takes, when nothing stands there. A stored site of that name
// owns the folder: Conflict "a site named {name} already exists (at {its domain})" (see above). A
// folder under the name that no stored site owns (a crash's or a failed import's leftover, or made
// by hand) may hold another site's files and database, and is never taken over: anything there, a
// link included, or a place that cannot be looked at, is folder_in_the_way(command, folder).
std::expected<std::filesystem::path, AppError> free_site_folder(AppContext& ctx, std::string_view slug,
                                                                std::string_view command);

// Slug, domain (the request's, normalised, else "{slug}.local") and its conflict, the site folder
// (free_site_folder: a stored site of that name, or a folder of that name that no stored site owns,
// is refused), ports, PHP version (the request's or default_php, resolved), the PHP and WordPress
// version texts checked by the version rule, the default MariaDB, then the record with status
// "stopped".
// Errors: Validation (name, domain, versions, "create: {folder} already exists and belongs to no
// site; …"), Conflict "domain {} already exists" or "a site named {} already exists (at {})",
// PortBusy, Internal (store).
std::expected<Site, AppError> insert_site_record(AppContext& ctx, const CreateSiteRequest& request);

}  // namespace fennox::ops
