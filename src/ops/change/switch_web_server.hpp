#pragma once
// Moving a site to another web server (nginx or Apache), proven by starting the site with it; when
// that start fails, the old server is put back and answers again.
#include <expected>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// The stored value a SERVER text selects: trimmed and lower-cased, "nginx" gives "nginx", "apache"
// and "httpd" give "apache"; anything else is Validation "{text} is not a web server Fennox can
// run — choose nginx or apache" with the trimmed lower-case text.
std::expected<std::string, AppError> parse_web_server(std::string_view text);

// "Apache" for "apache", else "nginx".
std::string_view web_server_label(std::string_view stored);

// The site's current view at once, with nothing touched, when SERVER selects the stored server.
// Otherwise "Switching to" {label}, Apache installed when chosen, "Stopping" the site's services
// (running or not), "Writing configuration for" {label}, and a start of every service with the new
// server. Only a start that succeeded is stored; then a site that was running gets its access
// ensured (the warnings come with the view) and one that was not is stopped again. When the start
// fails, the old server's configuration is written back, a site that was running is started again
// with it (status "running", or "error" when that fails too) and one that was not stays "stopped";
// the error is Service "{label} could not serve this site, so it was left on {old}. ({cause})".
// Ends "Now served by" {label}.
std::expected<SiteView, AppError> switch_web_server(AppContext& ctx, const SiteEntry& entry, std::string_view server);

}  // namespace fennox::ops
