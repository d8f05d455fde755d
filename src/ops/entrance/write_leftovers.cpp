#include "ops/entrance/write_leftovers.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "ops/entrance/unfinished_changes.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "ops/tools/adminer_entry.hpp"
#include "platform/atomic_file.hpp"
#include "provision/core_switch.hpp"
#include "provision/install.hpp"
#include "provision/login_plugin.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// fennox's own folders: every file in them is fennox's or a server's it runs.
constexpr std::array<std::string_view, 7> kOwnFolders = {"conf/nginx", "conf/php", "conf/mariadb", "conf/apache",
                                                         "logs",       "run",      "conf"};

// The files fennox writes in a folder it shares with the user, by folder.
std::vector<std::string> files_written_in(const fs::path& folder) {
    const fs::path none;
    if (folder.empty()) {
        // The change journals (each written whole through the atomic writer), the marker of a
        // create that ended early, and Adminer's engine.
        std::vector<std::string> names;
        for (const auto& path : change_journals(none)) names.push_back(path.filename().string());
        names.push_back(wordpress_pending_path(none).filename().string());
        names.emplace_back(adminer_engine_file);
        return names;
    }
    if (folder == "app") {
        return {"router.php", "wp-config.php", std::string(adminer_entry_file),
                std::string(provision::install_script_name), std::string(provision::upgrade_script_name)};
    }
    if (folder == "app/wp-content/mu-plugins") return {std::string(provision::login_plugin_file_name)};
    return {};
}

// The folders searched, relative to the site folder.
std::vector<fs::path> searched_folders() {
    std::vector<fs::path> folders = {"", "app", "app/wp-content/mu-plugins"};
    for (std::string_view own : kOwnFolders) folders.emplace_back(own);
    return folders;
}

// Whether fennox writes a file named `name` in `folder` (relative to the site folder) through its
// atomic writer.
bool fennox_writes(const fs::path& folder, std::string_view name) {
    if (std::ranges::find(kOwnFolders, folder.string()) != kOwnFolders.end()) return true;
    const auto names = files_written_in(folder);
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

bool is_write_leftover(const fs::path& relative) {
    const std::string name = relative.filename().string();
    const auto target = platform::staged_file_target(name);
    return target && fennox_writes(relative.parent_path(), *target);
}

std::vector<fs::path> remove_write_leftovers(const fs::path& site_dir) {
    std::vector<fs::path> removed;
    for (const auto& folder : searched_folders()) {
        auto ours = [&](std::string_view target) { return fennox_writes(folder, target); };
        auto gone = platform::remove_staged_leftovers(site_dir, folder, ours);
        removed.insert(removed.end(), gone.begin(), gone.end());
    }
    return removed;
}

}  // namespace fennox::ops
