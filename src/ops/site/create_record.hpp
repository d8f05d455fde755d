#pragma once
// The first part of site creation: everything up to the stored record. A failure here stores
// nothing and creates nothing on disk.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "app/app_error.hpp"
#include "ops/site/create_request.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace fennox::ops {

class AppContext;

// The site's two ports: HTTP from `http_base`, HTTPS from the greater of `https_base` and the HTTP
// port plus one, each the first port that no stored site uses and that can be bound now. An HTTP
// port above max_site_http_port counts as none. Any failure is PortBusy.
std::expected<std::pair<std::uint16_t, std::uint16_t>, AppError> allocate_site_ports(Store& store,
                                                                                   std::uint16_t http_base,
                                                                                   std::uint16_t https_base);

// The database name of a site: its slug with "-" turned into "_" (database names take letters,
// digits and underscores).
std::string site_db_name(std::string_view slug);

// Slug, a site folder of that name that no stored site owns (refused), domain (the request's, normalised, else "{slug}.local"), domain conflict, ports, PHP
// version (the request's or default_php, resolved), the PHP and WordPress version texts checked by
// the version rule, the default MariaDB, then the record with status "stopped".
// Errors: Validation (name, domain, versions, "create: {folder} already exists and belongs to no
// site; …"), Conflict "domain {} already exists", PortBusy,
// Internal (store).
std::expected<Site, AppError> insert_site_record(AppContext& ctx, const CreateSiteRequest& request);

}  // namespace fennox::ops
