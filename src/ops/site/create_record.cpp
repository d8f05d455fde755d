/*
 * Turns a create request into a stored site record, with the insert as the last step that can
 * fail, so that an early return leaves no new record behind. The slug is made first because the
 * default domain, the folder and the database name are all derived from it. Conflicts over domain
 * and folder are settled before ports and versions are chosen, and the first failed check ends the
 * run with its own error. The domain, folder and port checks can also be called alone; they share
 * nothing but the store, the configuration and the paths they are given.
 */
#include "ops/site/create_record.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "app/log.hpp"
#include "app/names.hpp"
#include "app/utf8.hpp"
#include "ops/app_context.hpp"
#include "ops/log_target.hpp"
#include "ops/site/default_mariadb.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_names.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "runtime/php_version.hpp"

namespace fennox::ops {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // A blank text has no first character to keep; without this return, npos would reach substr,
    // which throws.
    if (first == std::string_view::npos) return {};
    // For " 8.3 " the first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 = 3. The
    // result points into the caller's text and must not outlive it.
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// A version typed by the user must pass the version rule before anything is stored: it becomes a
// folder name and part of generated files.
std::expected<void, AppError> check_version(std::string_view what, const names::Check& checked) {
    if (!checked) return std::unexpected(AppError::validation(fmt::format("{}: {}", what, checked.error())));
    return {};
}

std::expected<std::string, AppError> choose_domain(AppContext& ctx, const CreateSiteRequest& request,
                                                   const std::string& slug) {
    std::string domain = slug + ".local";
    // A blank domain counts as none given and keeps the default. A given one is replaced by its
    // normalised form, so the conflict check and the record see the same text.
    if (request.domain && !trim(*request.domain).empty()) {
        auto normalized = normalize_domain(trim(*request.domain));
        if (!normalized) return std::unexpected(normalized.error());
        domain = std::move(*normalized);
    }
    // The default is looked up too: a stored site with another name may already hold
    // "{slug}.local" as its domain.
    if (auto free = domain_free(ctx, domain); !free) return std::unexpected(free.error());
    return domain;
}

// A stored site in the way of a new one, `text` saying how. A site whose create did not finish
// looks like any other here, so the user is told how to finish it.
AppError site_in_the_way(const AppContext& ctx, const Site& site, std::string text) {
    if (auto unfinished = unfinished_create_text(ctx, site)) text += "\n" + *unfinished;
    return AppError::conflict(std::move(text));
}

}  // namespace

std::expected<void, AppError> domain_free(AppContext& ctx, const std::string& domain) {
    auto existing = ctx.store.get_site_by_domain(domain);
    // The answer has two layers: the outer one fails when the store does, the inner one is empty
    // when no site has the domain.
    if (!existing) return std::unexpected(store::to_app_error(existing.error()));
    if (*existing) return std::unexpected(site_in_the_way(ctx, **existing, fmt::format("domain {} already exists", domain)));
    return {};
}

AppError folder_in_the_way(std::string_view command, const std::filesystem::path& folder) {
    return AppError::validation(fmt::format(
        "{}: {} already exists and belongs to no site; remove it or choose another name (`fennox prune` lists "
        "such folders)",
        command, folder.string()));
}

std::expected<std::filesystem::path, AppError> free_site_folder(AppContext& ctx, std::string_view slug,
                                                                std::string_view command) {
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    // Stored sites are compared before the disk is looked at; otherwise a stored site's own folder
    // would be reported as belonging to no site.
    for (const auto& site : *sites) {
        // Its domain may have moved away from the name: both are said, so the user knows which site.
        if (site.name == slug) {
            return std::unexpected(
                site_in_the_way(ctx, site, fmt::format("a site named {} already exists (at {})", site.name, site.domain)));
        }
    }
    const auto name = names::SiteName::parse(slug);
    if (!name) return std::unexpected(AppError::validation(name.error()));
    std::filesystem::path folder = ctx.paths.site_dir(*name);
    // The code is not read afterwards: when the look fails, the type is `none`, which differs from
    // `not_found`, so the folder is refused.
    std::error_code ec;
    // Anything there, a link included, or a place that cannot be looked at, is in the way.
    if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::not_found) {
        return std::unexpected(folder_in_the_way(command, folder));
    }
    return folder;
}

std::string site_db_name(std::string_view slug) {
    std::string name(slug);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::expected<std::pair<std::uint16_t, std::uint16_t>, AppError> allocate_site_ports(Store& store,
                                                                                   std::uint16_t http_base,
                                                                                   std::uint16_t https_base) {
    auto ports = store.allocate_port_pair(http_base, https_base);
    if (!ports) return std::unexpected(store::port_search_to_app_error(ports.error()));
    return *ports;
}

std::expected<Site, AppError> insert_site_record(AppContext& ctx, const CreateSiteRequest& request) {
    auto slug = site_slug(request.name);
    if (!slug) return std::unexpected(slug.error());
    auto domain = choose_domain(ctx, request, *slug);
    if (!domain) return std::unexpected(domain.error());
    // Only the check matters here and the returned path is dropped; the record's path is built
    // again below from the same slug.
    if (auto free = free_site_folder(ctx, *slug, "create"); !free) return std::unexpected(free.error());
    auto ports = allocate_site_ports(ctx.store, ctx.config.http_port_base, ctx.config.https_port_base);
    if (!ports) return std::unexpected(ports.error());

    // The version is resolved before it is checked because the resolved text is what the record
    // keeps. A configured default_php therefore passes the same rule as a typed version.
    const std::string php_version =
        runtime::resolve_php_version(request.php_version.value_or(ctx.config.default_php), runtime::host_platform);
    if (auto ok = check_version("PHP version", names::check_version(php_version)); !ok) return std::unexpected(ok.error());
    // The record has no WordPress version, so this only makes a malformed one fail before anything
    // is stored. A blank text and "latest" name no fixed version and skip the rule.
    if (request.wp_version) {
        const auto wp = trim(*request.wp_version);
        if (!wp.empty() && wp != "latest") {
            if (auto ok = check_version("WordPress version", names::check_wordpress_version(wp)); !ok) {
                return std::unexpected(ok.error());
            }
        }
    }
    // The slug passed the name rule.
    const auto name = names::SiteName::parse(*slug);

    NewSite record;
    record.name = *slug;
    record.domain = *domain;
    record.path = utf8_lossy(ctx.paths.site_dir(*name).string());
    record.php_version = php_version;
    record.web_server = "nginx";
    record.db_engine = "mariadb";
    // The request has no field for a database version, and this choice always yields one, so there
    // is no error to pass on.
    record.db_version = choose_default_mariadb(ctx);
    record.db_name = site_db_name(*slug);
    record.http_port = ports->first;
    record.https_port = ports->second;
    // The certificate is issued only after the record exists; the HTTPS port is nevertheless kept
    // from the start.
    record.https = false;
    auto site = ctx.store.insert_site(record);
    if (!site) return std::unexpected(store::to_app_error(site.error()));
    log::info(log_target, "site recorded",
              {{"site", site->name},
               {"domain", site->domain},
               {"http_port", std::to_string(site->http_port)},
               {"https_port", std::to_string(site->https_port)}});
    // `*site` names a value inside the expected, so without the move the whole record would be
    // copied.
    return std::move(*site);
}

}  // namespace fennox::ops
