#pragma once
// Reading a site back during an operation, and the view an operation returns about it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// The site when present, else NotFound "site {id} was removed".
std::expected<Site, AppError> site_was_removed(std::optional<Site> site, std::int64_t id);

// The site as stored now; a record gone meanwhile is site_was_removed, a store error Internal.
std::expected<Site, AppError> reload_site(AppContext& ctx, std::int64_t id);

// The site at the start of an operation: NotFound "site {id}" when there is no record.
std::expected<Site, AppError> load_site(AppContext& ctx, std::int64_t id);

// The site's folder; Internal with the name rule's text for a record whose name breaks it.
std::expected<std::filesystem::path, AppError> site_folder(const AppContext& ctx, const Site& site);

// "the folder of site {name} is missing: {folder} — put it back, or remove the site with `fennox
// delete {name}`"; with `answering` (the services of the site that still run from elsewhere, such
// as "nginx"), "; still answering on its ports: nginx, php, mariadb" follows the folder.
std::string missing_folder_text(const Site& site, const std::filesystem::path& site_dir,
                                const std::vector<std::string>& answering = {});

// The site's view with its installed WordPress version and no warnings.
SiteView site_list_entry(const AppContext& ctx, const Site& site);

}  // namespace fennox::ops
