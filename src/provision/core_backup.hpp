#pragma once
// A copy of a site's WordPress core taken before the core is replaced, so an interrupted or failed
// switch can put the old core back. The core is every top-level entry of the site root except
// wp-content (uploads, themes and plugins are never touched by a core switch); wp-config.php and a
// user's own files beside the core belong to it and come back with it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "provision/provision_error.hpp"

namespace fennox::provision {

// The folder a core switch never replaces.
inline constexpr std::string_view content_folder_name = "wp-content";

// The names of the site root's top-level entries but wp-content, sorted. Errors: Io.
std::expected<std::vector<std::string>, ProvisionError> core_entry_names(const std::filesystem::path& root);

// Whether a name may stand for one top-level core entry: a plain name (no "/", not "." or "..", no
// NUL) other than wp-content.
bool is_core_entry_name(std::string_view name);

// Copies `entries` of `root` into `backup` (removed first when it exists, then created), links kept
// as links, and flushes the copy to disk before it returns. Errors: Io.
std::expected<void, ProvisionError> back_up_core(const std::filesystem::path& root, const std::filesystem::path& backup,
                                                 const std::vector<std::string>& entries);

// Puts the copied core back: first every top-level entry of `root` that is neither wp-content nor
// one of `entries` is removed (what the new core added), then each entry still in `backup` replaces
// root's entry of that name by a rename. Safe to run again after an interruption: entries already
// moved back are no longer in `backup` and stay as they are. The emptied backup folder is removed.
// Errors: Io (a name outside the rule is refused before anything is touched).
std::expected<void, ProvisionError> restore_core(const std::filesystem::path& root, const std::filesystem::path& backup,
                                                 const std::vector<std::string>& entries);

}  // namespace fennox::provision
