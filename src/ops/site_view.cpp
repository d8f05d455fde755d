#include "ops/site_view.hpp"

#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/site/wp_version.hpp"

namespace fennox::ops {

std::string site_url(const Site& site) { return (site.https ? "https://" : "http://") + site.domain; }

SiteView SiteView::from_site(const Site& site) {
    SiteView view;
    view.id = site.id;
    view.name = site.name;
    view.domain = site.domain;
    view.url = site_url(site);
    view.admin_url = view.url + "/wp-admin";
    view.php_version = site.php_version;
    view.web_server = site.web_server;
    view.db_engine = site.db_engine;
    view.db_version = site.db_version;
    view.status = site_status_str(site.status);
    view.created_at = site.created_at;
    view.https = site.https;
    view.xdebug_enabled = site.xdebug_enabled;
    return view;
}

SiteView site_view_with_wp_version(const AppContext& ctx, const Site& site) {
    SiteView view = SiteView::from_site(site);
    // A stored name that is not a valid site name names no folder of ours: its version is not known.
    if (auto name = names::SiteName::parse(site.name)) {
        view.wp_version = installed_wp_version(ctx.paths.site_app_dir(*name));
    }
    return view;
}

}  // namespace fennox::ops
