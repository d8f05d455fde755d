#include "ops/transfer/import_site.hpp"

#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "ca/site_cert.hpp"
#include "ops/app_context.hpp"
#include "ops/change/change_support.hpp"
#include "ops/change/put_right_support.hpp"
#include "ops/change/wordpress_url.hpp"
#include "ops/log_target.hpp"
#include "ops/site/create_record.hpp"
#include "ops/site/delete_site.hpp"
#include "ops/site/remove_tree.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_access.hpp"
#include "ops/site/site_names.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/stop_point.hpp"
#include "ops/tools/adminer.hpp"
#include "ops/transfer/import_archive.hpp"
#include "ops/transfer/import_journal.hpp"
#include "platform/dirs.hpp"
#include "platform/os_error.hpp"
#include "provision/site_inputs.hpp"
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

std::expected<Target, AppError> free_target(AppContext& ctx, std::string_view name) {
    auto slug = site_slug(name);
    if (!slug) return std::unexpected(slug.error());
    Target target{*slug, *slug + ".local", {}};
    if (auto free = domain_free(ctx, target.domain); !free) return std::unexpected(free.error());
    // A stored site may keep the name after a domain move: its folder is never written into.
    auto folder = free_site_folder(ctx, target.slug, "import");
    if (!folder) return std::unexpected(folder.error());
    target.folder = std::move(*folder);
    return target;
}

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
        site.php_version = ctx.config.default_php;
        site.web_server = "nginx";
        site.db_engine = "mariadb";
        site.db_version = ctx.config.default_mariadb;
        site.db_name = site_db_name(target.slug);
        site.https = false;
    }
    return site;
}

fs::path site_wp_config(const AppContext& ctx, const Site& site) {
    auto name = names::SiteName::parse(site.name);
    // A record whose name breaks the rule names no folder of ours: no file is found there.
    return name ? ctx.paths.site_app_dir(*name) / "wp-config.php" : fs::path();
}

// What the journal of an import of this archive says: the old address from its manifest.
ImportJournal journal_of(const ImportArchive& archive) {
    ImportJournal journal;
    if (const auto& m = archive.manifest) {
        journal.from_domain = m->domain;
        journal.from_https = m->https;
    }
    return journal;
}

// Moves the unpacked folder into place and stores the record; on failure nothing of it stays. The
// folder carries the import's journal from before it is the site folder.
std::expected<Site, AppError> place_site(AppContext& ctx, const fs::path& zip, const Target& target,
                                         const ImportArchive& archive) {
    auto ports = allocate_site_ports(ctx.store, ctx.config.http_port_base, ctx.config.https_port_base);
    if (!ports) return std::unexpected(ports.error());
    if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
    auto staging = unpack_to_staging(zip, archive, ctx.paths.sites_dir(), target.slug);
    if (!staging) return std::unexpected(staging.error());
    // Stopped while it unpacked, the import ends with nothing of it left.
    auto written = stop_point();
    if (written) written = write_import_journal(*staging, journal_of(archive));
    if (!written) {
        (void)remove_tree(*staging);
        return std::unexpected(written.error());
    }
    if (int err = platform::rename_no_replace(*staging, target.folder); err != 0) {
        (void)remove_tree(*staging);
        if (err == EEXIST || err == ENOTEMPTY) return std::unexpected(folder_in_the_way("import", target.folder));
        return std::unexpected(AppError::internal(fmt::format("import: cannot move the unpacked site to {}: {}",
                                                              target.folder.string(), platform::os_error_text(err))));
    }
    auto site = ctx.store.insert_site(record_of(ctx, target, archive, *ports));
    if (!site) {
        (void)remove_tree(target.folder);
        return std::unexpected(store::to_app_error(site.error()));
    }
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
std::expected<void, AppError> follow_new_url(AppContext& ctx, const Site& site, const ImportJournal& journal,
                                             std::vector<std::string>& warnings) {
    if (journal.from_domain) {
        auto changed = apply_site_url_change(ctx, site, *journal.from_domain);
        if (!changed) return std::unexpected(changed.error());
        warnings.insert(warnings.end(), changed->begin(), changed->end());
        return {};
    }
    auto rewrote = set_wp_config_url(ctx, site);
    if (!rewrote) return std::unexpected(rewrote.error());
    if (*rewrote) return {};
    if (auto synced = sync_wordpress_url(ctx, site); !synced) {
        warnings.push_back(
            fmt::format("WordPress still has the archive's old URL recorded: {}", synced.error().message()));
    }
    return {};
}

// wp-config.php and Adminer's entry file named the database port of the exported site: they name
// the new one, so neither reaches the exported site's database.
void point_at_new_database(AppContext& ctx, const Site& site, std::vector<std::string>& warnings) {
    if (auto edited = provision::set_db_host(site_wp_config(ctx, site), provision::site_db_host(site)); !edited) {
        warnings.push_back(
            fmt::format("wp-config.php still names the old database port: {}", edited.error().message()));
    }
    if (auto rewritten = rewrite_adminer_entry(ctx, site); !rewritten) {
        warnings.push_back(fmt::format("Adminer's entry file was not written for this site: {}",
                                       rewritten.error().message()));
    }
}

// wp-config.php was rewritten under the running PHP: it starts anew, or the warning says why not.
void restart_php_after_rewrite(AppContext& ctx, const Site& site, std::vector<std::string>& warnings) {
    auto inputs = service_inputs(ctx, site);
    auto fresh = inputs ? reload_site_code(ctx, *inputs) : std::expected<void, AppError>(std::unexpected(inputs.error()));
    if (!fresh) {
        warnings.push_back(fmt::format("PHP did not start again after the import: {}", fresh.error().message()));
    }
}

// An import that ends in an error leaves no site behind: the new site is stopped and deleted
// again (folder, certificate, record), and the error that ended it is returned.
AppError undo_import(AppContext& ctx, std::int64_t id, AppError error) {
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
    point_at_new_database(ctx, *site, warnings);
    // Stopped here or later, the journal in the site folder has the import finished by whatever
    // puts the site right next.
    if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
    auto started = start_site(ctx, site->id);
    if (!started) {
        // The journal stays: the first command that names the site moves WordPress to its address.
        warnings.push_back(fmt::format("imported, but it did not start: {}", started.error().message()));
    } else {
        warnings.insert(warnings.end(), started->warnings.begin(), started->warnings.end());
        if (auto stop = stop_point(); !stop) return std::unexpected(stop.error());
        auto now = reload_site(ctx, site->id);
        if (!now) return std::unexpected(undo_import(ctx, site->id, now.error()));
        if (auto followed = follow_new_url(ctx, *now, journal_of(*archive), warnings); !followed) {
            return std::unexpected(undo_import(ctx, site->id, followed.error()));
        }
        restart_php_after_rewrite(ctx, *now, warnings);
        if (auto removed = remove_import_journal(target->folder); !removed) return std::unexpected(removed.error());
    }
    auto now = load_site(ctx, site->id);
    if (!now) return std::unexpected(undo_import(ctx, site->id, now.error()));
    SiteView view = site_view_with_wp_version(ctx, *now);
    // Started, it is a running site like one that create or start leaves.
    if (started) view.local_address = local_address_unless_served(ctx, *now);
    view.warnings = std::move(warnings);
    return view;
}

std::expected<std::optional<std::string>, AppError> recover_import(AppContext& ctx, const Site& site,
                                                                   const fs::path& site_dir) {
    auto read = read_import_journal(site_dir);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<std::string>();
    const ImportJournal& journal = **read;

    std::vector<std::string> warnings;
    if (auto issued = issue_missing_site_cert(ctx, site.domain); !issued) return std::unexpected(issued.error());
    point_at_new_database(ctx, site, warnings);
    // An import ends with its site running.
    if (auto updated = ctx.store.update_status(site.id, SiteStatus::Running); !updated) {
        return std::unexpected(store::to_app_error(updated.error()));
    }
    auto running = reload_site(ctx, site.id);
    if (!running) return std::unexpected(running.error());
    auto inputs = service_inputs(ctx, *running);
    if (!inputs) return std::unexpected(inputs.error());
    // The import may have ended before it installed what the archive's site runs on.
    auto live = ensure_site_runtimes(ctx, *running);
    // Its database is the running site's: it outlives the command.
    if (live) live = ensure_database_live(ctx, *running, *inputs);
    if (live) {
        if (auto followed = follow_new_url(ctx, site, journal, warnings); !followed) {
            return std::unexpected(followed.error());
        }
        restart_php_after_rewrite(ctx, site, warnings);
    } else {
        // Without a database WordPress's content keeps the old address, but its configuration
        // follows the record, so the site answers at its own name.
        auto defines = set_wp_config_url(ctx, site);
        if (!defines) return std::unexpected(defines.error());
        warnings.push_back(fmt::format("WordPress may still name {}: {}",
                                       journal.from_domain.value_or("the archive's address"), live.error().message()));
    }
    if (auto removed = remove_import_journal(site_dir); !removed) return std::unexpected(removed.error());
    return std::optional(with_warnings(fmt::format("an interrupted import of {} was finished", site.name), warnings));
}

}  // namespace fennox::ops
