/*
 * Finds and deletes temporary files that interrupted atomic writes left in a site folder.
 * remove_write_leftovers goes through a fixed list of folders, without descending further, and
 * asks is_write_leftover about each entry. That test takes the final name out of the temporary
 * one: in fennox's own folders the form alone is enough, while in shared folders the final name
 * must also be listed here, which spares a user's file that merely looks alike.
 */
#include "ops/write_leftovers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "ops/change/db_switch_journal.hpp"
#include "ops/change/domain_journal.hpp"
#include "ops/change/https_journal.hpp"
#include "ops/change/wordpress_switch_journal.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "ops/tools/adminer_entry.hpp"
#include "ops/transfer/export_journal.hpp"
#include "ops/transfer/import_journal.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dir_below.hpp"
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
        std::vector<std::string> names;
        for (const auto& path : {db_switch_journal_path(none), domain_journal_path(none), https_journal_path(none),
                                 wordpress_switch_journal_path(none), export_journal_path(none),
                                 import_journal_path(none), wordpress_pending_path(none)}) {
            // Only the file name is kept, since the caller has already matched the folder.
            names.push_back(path.filename().string());
        }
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
    // The empty path is the site folder itself. These three repeat the cases of files_written_in:
    // a folder added only there would be recognised but never searched.
    std::vector<fs::path> folders = {"", "app", "app/wp-content/mu-plugins"};
    for (std::string_view own : kOwnFolders) folders.emplace_back(own);
    return folders;
}

}  // namespace

// `relative` must start at the site folder, as its parent is compared whole.
// `app/router.php.tmp-a1B2c3` gives `router.php` and is a leftover; `app/notes.txt.tmp-a1B2c3` is
// not.
bool is_write_leftover(const fs::path& relative) {
    const std::string name = relative.filename().string();
    const auto target = platform::staged_file_target(name);
    if (!target) return false;
    const fs::path folder = relative.parent_path();
    if (std::ranges::find(kOwnFolders, folder.string()) != kOwnFolders.end()) return true;
    const auto names = files_written_in(folder);
    return std::ranges::find(names, *target) != names.end();
}

std::vector<fs::path> remove_write_leftovers(const fs::path& site_dir) {
    std::vector<fs::path> removed;
    for (const auto& folder : searched_folders()) {
        // Entered without following a link: a folder swapped for one is not searched.
        auto dir = platform::open_dir_below(site_dir, folder);
        if (!dir) continue;
        DIR* stream = ::fdopendir(dir->get());
        if (stream == nullptr) continue;
        // The stream now owns the descriptor and closedir closes it; had fdopendir failed, `dir`
        // would still close it.
        const int fd = dir->release();
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(stream)) {
            if (is_write_leftover(folder / entry->d_name)) names.emplace_back(entry->d_name);
        }
        // Deleted after the listing ends, so readdir never walks a folder that is changing under
        // it.
        for (const auto& name : names) {
            if (::unlinkat(fd, name.c_str(), 0) == 0) removed.push_back(site_dir / folder / name);
        }
        ::closedir(stream);
    }
    return removed;
}

}  // namespace fennox::ops
