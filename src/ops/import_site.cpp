/*
 * Turns a site archive into a new site under a free name: the target and the archive are checked
 * first, then folder, record and certificate are put in place, and after that the database host,
 * the services and WordPress's address are adjusted. place_site takes back its own steps when it
 * fails; later errors that end the import go through undo_import, which deletes the whole site. A
 * site that does not start is kept and reported with a warning. The archive's manifest, when there
 * is one, supplies the versions and the old address.
 */
#include "ops/import_site.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ca/site_cert.hpp"
#include "ops/app_context.hpp"
#include "ops/change_support.hpp"
#include "ops/create_record.hpp"
#include "ops/delete_site.hpp"
#include "ops/import_archive.hpp"
#include "ops/log_target.hpp"
#include "ops/remove_tree.hpp"
#include "ops/site_names.hpp"
#include "ops/site_state.hpp"
#include "ops/start_stop.hpp"
#include "ops/wordpress_url.hpp"
#include "platform/dirs.hpp"
#include "platform/os_error.hpp"
#include "provision/wp_config_edit.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// The slug, its domain and its folder: free, and nothing of another site in the way.
struct Target {
    std::string slug;
    std::string domain;
    fs::path folder;
};

AppError folder_in_the_way(const fs::path& folder) {
    return AppError::validation(fmt::format(
        "import: {} already exists and belongs to no site; remove it or choose another name (`fennox prune` lists "
        "such folders)",
        folder.string()));
}

// Works out slug, domain and folder from the name, so the slug blog gives blog.local, and refuses
// what is in use. Nothing is reserved by this: the rename and the insert in place_site can still
// fail if something takes the place meanwhile.
std::expected<Target, AppError> free_target(AppContext& ctx, std::string_view name) {
    auto slug = site_slug(name);
    if (!slug) return std::unexpected(slug.error());
    Target target{*slug, *slug + ".local", {}};
    auto taken = ctx.store.get_site_by_domain(target.domain);
    if (!taken) return std::unexpected(store::to_app_error(taken.error()));
    if (*taken) return std::unexpected(AppError::conflict(fmt::format("domain {} already exists", target.domain)));
    // A stored site may keep the name after a domain move: its folder is never written into.
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    for (const auto& site : *sites) {
        if (site.name == target.slug) {
            return std::unexpected(AppError::conflict(fmt::format("site {} already exists", target.slug)));
        }
    }
    auto site_name = names::SiteName::parse(target.slug);
    if (!site_name) return std::unexpected(AppError::validation(site_name.error()));
    target.folder = ctx.paths.site_dir(*site_name);
    // Anything there, a link included, or a place that cannot be looked at, is in the way.
    std::error_code ec;
    if (fs::symlink_status(target.folder, ec).type() != fs::file_type::not_found) {
        return std::unexpected(folder_in_the_way(target.folder));
    }
    return target;
}

// Name, domain, path and ports come from the new target even when the archive has a manifest; the
// manifest's old domain is used later, in follow_new_url.
NewSite record_of(const AppContext& ctx, const Target& target, const ImportArchive& archive,
                  std::pair<std::uint16_t, std::uint16_t> ports) {
    NewSite site;
    site.name = target.slug;
    site.domain = target.domain;
    site.path = target.folder.string();
    site.http_port = ports.first;
    site.https_port = ports.second;
    if (const auto& m = archive.manifest) {
        site.php_version = m->php_version;
        site.web_server = m->web_server;
        site.db_engine = m->db_engine;
        site.db_version = m->db_version;
        site.db_name = m->db_name;
        site.https = m->https;
    } else {
        // Without a manifest nothing here tells what the site ran on, so the configured defaults
        // and a database name made from the slug stand in.
        site.php_version = ctx.config.default_php;
        site.web_server = "nginx";
        site.db_engine = "mariadb";
        site.db_version = ctx.config.default_mariadb;
        site.db_name = site_db_name(target.slug);
        site.https = false;
    }
    return site;
}

// Moves the unpacked folder into place and stores the record; on failure nothing of it stays.
std::expected<Site, AppError> place_site(AppContext& ctx, const fs::path& zip, const Target& target,
                                         const ImportArchive& archive) {
    // Allocated before unpacking, so a failure here leaves no files to remove.
    auto ports = allocate_site_ports(ctx.store, ctx.config.http_port_base, ctx.config.https_port_base);
    if (!ports) return std::unexpected(ports.error());
    // Unpacked beside the sites rather than at the final path, so a half unpacked site does not
    // stand in the target folder.
    auto staging = unpack_to_staging(zip, archive, ctx.paths.sites_dir(), target.slug);
    if (!staging) return std::unexpected(staging.error());
    // The result is an errno value, 0 for success. Not replacing matters because a folder may have
    // appeared since free_target looked.
    if (int err = platform::rename_no_replace(*staging, target.folder); err != 0) {
        (void)remove_tree(*staging);
        if (err == EEXIST || err == ENOTEMPTY) return std::unexpected(folder_in_the_way(target.folder));
        return std::unexpected(AppError::internal(fmt::format("import: cannot move the unpacked site to {}: {}",
                                                              target.folder.string(), platform::os_error_text(err))));
    }
    auto site = ctx.store.insert_site(record_of(ctx, target, archive, *ports));
    if (!site) {
        (void)remove_tree(target.folder);
        return std::unexpected(store::to_app_error(site.error()));
    }
    // Issued whether or not the site uses HTTPS. By now both folder and record exist, so a failure
    // takes back both, and errors of that cleanup are dropped in favour of the first one.
    if (auto cert = ca::issue_site_cert(ctx.ca, ctx.ca_dir, target.domain); !cert) {
        (void)delete_site_folder(ctx, target.slug, target.domain);
        (void)ctx.store.delete_site(site->id);
        return std::unexpected(ca::to_app_error(cert.error()));
    }
    return std::move(*site);
}

// Points WordPress at the new address. With a manifest the old address is known: it is replaced
// wherever WordPress recorded it, so links in the content follow too. Without one, only the URL
// defines of wp-config.php, or else the stored home and site URL options, are set.
std::expected<void, AppError> follow_new_url(AppContext& ctx, std::int64_t id, const ImportArchive& archive,
                                             const fs::path& wp_config, std::vector<std::string>& warnings) {
    auto site = reload_site(ctx, id);
    if (!site) return std::unexpected(site.error());
    if (const auto& m = archive.manifest) {
        // The manifest has to supply the old address, as the site record already holds the new
        // domain. With the manifest's https flag set, shop.local gets the https scheme, otherwise
        // http.
        const std::string old_url = (m->https ? "https://" : "http://") + m->domain;
        auto changed = apply_site_url_change(ctx, *site, m->domain, old_url);
        if (!changed) return std::unexpected(changed.error());
        warnings.insert(warnings.end(), changed->begin(), changed->end());
        return {};
    }
    // An error here undoes the import, while a failed sync of the stored options below stays a
    // warning.
    auto rewrote = provision::set_site_url_defines(wp_config, site_url(*site));
    if (!rewrote) return std::unexpected(rewrote.error());
    if (*rewrote) return {};
    if (auto synced = sync_wordpress_url(ctx, *site); !synced) {
        warnings.push_back(fmt::format("WordPress still has the archive's old URL recorded: {}", synced.error().message()));
    }
    return {};
}

// An import that ends in an error leaves no site behind: the new site is stopped and deleted
// again (folder, certificate, record), and the error that ended it is returned.
AppError undo_import(AppContext& ctx, std::int64_t id, AppError error) {
    // A delete that fails is logged and does not replace the error that ended the import; parts of
    // the site may then remain.
    if (auto deleted = delete_site(ctx, id); !deleted) {
        log::warn(log_target, "an import that failed could not be undone",
                  {{"error", deleted.error().message()}});
    }
    return error;
}

}  // namespace

std::expected<SiteView, AppError> import_site(AppContext& ctx, const fs::path& zip, std::string_view name) {
    auto target = free_target(ctx, name);
    if (!target) return std::unexpected(target.error());
    auto archive = inspect_import_archive(zip);
    if (!archive) return std::unexpected(archive.error());

    ctx.progress.begin("Importing", target->slug);
    auto site = place_site(ctx, zip, *target, *archive);
    if (!site) return std::unexpected(site.error());
    log::info(log_target, "site imported", {{"site", site->name}, {"archive", zip.string()}});

    std::vector<std::string> warnings;
    const fs::path wp_config = target->folder / "app" / "wp-config.php";
    // The database port is the stored HTTP port plus 2000, so 8080 gives 10080. The ports were
    // newly allocated, so the one named in the archive's file may no longer fit.
    const std::string db_host = fmt::format("127.0.0.1:{}", static_cast<unsigned>(site->http_port) + 2000);
    if (auto edited = provision::set_db_host(wp_config, db_host); !edited) {
        warnings.push_back(fmt::format("wp-config.php still names the old database port: {}", edited.error().message()));
    }
    // Comes after the host edit, so that WordPress finds its database on the new port, and before
    // follow_new_url, which is skipped when the start fails.
    auto started = start_site(ctx, site->id);
    if (!started) {
        warnings.push_back(fmt::format("imported, but it did not start: {}", started.error().message()));
    } else {
        warnings.insert(warnings.end(), started->warnings.begin(), started->warnings.end());
        if (auto followed = follow_new_url(ctx, site->id, *archive, wp_config, warnings); !followed) {
            return std::unexpected(undo_import(ctx, site->id, followed.error()));
        }
        // wp-config.php was rewritten under the running PHP.
        auto inputs = service_inputs(ctx, *site);
        // An error from service_inputs is passed on as the result, so both failures end in the one
        // warning below.
        auto fresh = inputs ? reload_site_code(ctx, *inputs) : std::expected<void, AppError>(std::unexpected(inputs.error()));
        if (!fresh) warnings.push_back(fmt::format("PHP did not start again after the import: {}", fresh.error().message()));
    }
    // Read again so that the view shows the record as the start left it, not the copy place_site
    // returned.
    auto now = load_site(ctx, site->id);
    if (!now) return std::unexpected(undo_import(ctx, site->id, now.error()));
    SiteView view = site_view_with_wp_version(ctx, *now);
    view.warnings = std::move(warnings);
    return view;
}

}  // namespace fennox::ops
