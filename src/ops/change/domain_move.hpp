#pragma once
// Giving a site another domain: its certificate, its record, WordPress's idea of its address and
// its running configuration all follow, and the old domain's certificate goes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The command `domain NAME DOMAIN`. The domain is normalised and checked (normalize_domain); the
// current domain returns the view at once; another site's domain is Conflict "domain {} already
// exists". Before WordPress's addresses are rewritten, the database is dumped to the site folder's
// "db-export/before-domain-change.sql". Problems that only concern WordPress's recorded addresses
// are warnings. When a later step fails, the move is undone (content from the dump, the old domain
// in the record and in wp-config.php, the old configuration running again) and the error says so:
// the site then answers at its old address, and its record says that one. A site that was running
// ends running at the new address, one that was not ends stopped.
std::expected<SiteView, AppError> move_domain(AppContext& ctx, const SiteEntry& entry, std::string_view domain);

// The end of a domain move that a killed command left unfinished (journal in the site folder),
// for the entrance: forward to the new domain (the record, wp-config.php and WordPress's
// addresses), or, when the move was being undone, back to the old one with the content from the
// dump. Expects the site's services stopped and leaves them stopped; none when there is no journal,
// else what it did as a warning text.
std::expected<std::optional<std::string>, AppError> recover_domain_move(AppContext& ctx, const Site& site,
                                                                        const std::filesystem::path& site_dir);

}  // namespace fennox::ops
