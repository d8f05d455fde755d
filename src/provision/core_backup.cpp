/*
 * Lists, copies and restores the core entries of a site root. The name list from core_entry_names
 * goes to back_up_core, and restore_core needs the same list later: a root entry missing from it
 * counts as added by the new core and is deleted. wp-content stays out on both paths, because the
 * listing skips it and is_core_entry_name refuses it.
 */
#include "provision/core_backup.hpp"

#include <algorithm>

#include "platform/atomic_file.hpp"
#include "provision/copy_dir.hpp"

namespace fennox::provision {

namespace fs = std::filesystem;

namespace {

// A dangling link counts as existing, and so does an entry whose status cannot be read: only a
// definite not-found lets restore_core skip a name.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::expected<void, ProvisionError> remove_entry(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(ProvisionError::io("removing", path, ec));
    return {};
}

}  // namespace

bool is_core_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name != content_folder_name &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::expected<std::vector<std::string>, ProvisionError> core_entry_names(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name != content_folder_name) names.push_back(std::move(name));
    }
    // A failed increment also ends the loop, so the error is tested here; a partial list would
    // leave entries out of the backup, and restore_core would then delete them.
    if (ec) return std::unexpected(ProvisionError::io("listing", root, ec));
    std::sort(names.begin(), names.end());
    return names;
}

std::expected<void, ProvisionError> back_up_core(const fs::path& root, const fs::path& backup,
                                                 const std::vector<std::string>& entries) {
    if (auto removed = remove_entry(backup); !removed) return removed;
    std::error_code ec;
    fs::create_directories(backup, ec);
    if (ec) return std::unexpected(ProvisionError::io("creating", backup, ec));
    for (const auto& name : entries) {
        if (!is_core_entry_name(name)) return std::unexpected(ProvisionError::other("not a core entry: " + name));
        if (auto copied = copy_entry(root / name, backup / name); !copied) return copied;
    }
    if (int err = platform::sync_filesystem(backup); err != 0) {
        return std::unexpected(ProvisionError::io("flushing", backup, err));
    }
    return {};
}

std::expected<void, ProvisionError> restore_core(const fs::path& root, const fs::path& backup,
                                                 const std::vector<std::string>& entries) {
    for (const auto& name : entries) {
        if (!is_core_entry_name(name)) return std::unexpected(ProvisionError::other("not a core entry: " + name));
    }
    auto present = core_entry_names(root);
    if (!present) return std::unexpected(present.error());
    for (const auto& name : *present) {
        if (std::find(entries.begin(), entries.end(), name) != entries.end()) continue;
        if (auto removed = remove_entry(root / name); !removed) return removed;
    }
    for (const auto& name : entries) {
        const fs::path saved = backup / name;
        if (!exists_no_follow(saved)) continue;
        // A rename cannot replace a folder that has contents, so root's entry goes first. If the
        // process stops between the two steps, the copy is still in the backup and the next run
        // moves it.
        if (auto removed = remove_entry(root / name); !removed) return removed;
        std::error_code ec;
        fs::rename(saved, root / name, ec);
        if (ec) return std::unexpected(ProvisionError::io("renaming", saved, ec));
    }
    // The renames are flushed before the backup folder is deleted.
    if (int err = platform::sync_dir(root); err != 0) return std::unexpected(ProvisionError::io("flushing", root, err));
    return remove_entry(backup);
}

}  // namespace fennox::provision
