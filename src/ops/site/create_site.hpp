#pragma once
#include <expected>

#include "app/app_error.hpp"
#include "ops/site/create_request.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;

// Turns a typed name into a running WordPress site: the record (insert_site_record), its
// certificate, the runtimes (PHP, MariaDB, nginx with progress; WP-CLI), the WordPress archive,
// the site's services, WordPress with its administrator and the login plugin, status "running",
// then site access (hosts entry, front proxy). Returns the site's view with the installed WordPress
// version and the access and HSTS warnings.
// A failure after the record was stored leaves it "stopped" with whatever was made so far (delete
// removes it); the services it started end with the command.
std::expected<SiteView, AppError> create_site(AppContext& ctx, const CreateSiteRequest& request);

}  // namespace fennox::ops
