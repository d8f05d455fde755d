/*
 * Finds the folders that no stored site claims and measures them. The stored sites become sets of
 * names, domains and paths; each of the two directories is then scanned against its sets into one
 * list, which is sorted at the end. Folders that cannot be read shorten the result or lower a
 * size, while a store that cannot be read is an error. The check for databases returns pointers
 * into the list it is given, so that list must outlive them and stay unchanged.
 */
#include "ops/transfer/leftovers.hpp"

#include <algorithm>
#include <set>

#include "app/utf8.hpp"
#include "ops/app_context.hpp"
#include "services/site_services.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

// A path as compared with stored paths: normalised, without a trailing separator.
fs::path comparable(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // Normalising keeps a trailing separator: "/data/sites/a/" has an empty filename, and its
    // parent path is "/data/sites/a", which matches what the directory iterator yields.
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    return normal;
}

// The kind of an entry as it is, a link never followed; none when it cannot be read.
std::optional<fs::file_status> own_status(const fs::directory_entry& entry) {
    std::error_code ec;
    auto status = entry.symlink_status(ec);
    if (ec) return std::nullopt;
    return status;
}

// Either claim is enough to keep a folder off the list. A site named "blog" stored at "sites/old"
// protects both "sites/blog" and "sites/old".
void scan_root(const fs::path& root, std::string_view kind, const std::set<std::string, std::less<>>& claimed_names,
               const std::set<fs::path>& claimed_paths, const fs::path& runtimes_dir, std::vector<Leftover>& out) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        auto status = own_status(*it);
        if (!status || !fs::is_directory(*status)) continue;
        const std::string name = utf8_lossy(it->path().filename().string());
        if (claimed_names.contains(name) || claimed_paths.contains(comparable(it->path()))) continue;
        // The displayed text may differ from the bytes on disk, so the untouched path is kept
        // beside it for removal.
        Leftover leftover{utf8_lossy(it->path().string()), std::string(kind), dir_size(it->path()), it->path(), {}};
        if (kind == leftover_kind_site) leftover.running = services::services_running_from(it->path(), runtimes_dir);
        out.push_back(std::move(leftover));
    }
}

}  // namespace

std::uint64_t dir_size(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto status = own_status(*it);
        if (!status) continue;
        // The status is the entry's own, so a link to a directory falls to the next branch.
        // Recursion therefore cannot loop through links or count files outside the tree.
        if (fs::is_directory(*status)) {
            total += dir_size(it->path());
        } else if (fs::is_symlink(*status)) {
            auto target = fs::read_symlink(it->path(), ec);
            // A link adds the length of its target text: "../uploads" counts 10 bytes. An error
            // here skips only this entry, since the next increment sets ec anew.
            if (!ec) total += target.native().size();
        } else if (fs::is_regular_file(*status)) {
            auto size = it->file_size(ec);
            if (!ec) total += size;
        }
    }
    return total;
}

std::vector<Leftover> scan_leftovers(const std::vector<Site>& sites, const fs::path& sites_dir,
                                     const fs::path& ca_sites_dir, const fs::path& runtimes_dir) {
    std::set<std::string, std::less<>> names, domains;
    std::set<fs::path> paths;
    for (const auto& site : sites) {
        names.insert(site.name);
        domains.insert(site.domain);
        // A site stored without a path is protected by its name alone.
        if (!site.path.empty()) paths.insert(comparable(site.path));
    }
    std::vector<Leftover> out;
    scan_root(sites_dir, leftover_kind_site, names, paths, runtimes_dir, out);
    // Certificate folders are claimed by domain only, hence the empty set of paths.
    scan_root(ca_sites_dir, leftover_kind_certificate, domains, {}, runtimes_dir, out);
    // Stable, so ties keep scan order: a site folder and a certificate folder of equal size stay
    // in that order.
    std::stable_sort(out.begin(), out.end(), [](const Leftover& a, const Leftover& b) { return a.size > b.size; });
    return out;
}

std::expected<std::vector<Leftover>, AppError> find_leftovers(AppContext& ctx) {
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    return scan_leftovers(*sites, ctx.paths.sites_dir(), ctx.ca_dir / "sites", ctx.paths.runtimes_dir());
}

std::vector<const Leftover*> unclaimed_databases(const std::vector<Site>& sites, const std::vector<Leftover>& leftovers) {
    std::vector<const Leftover*> out;
    if (!sites.empty()) return out;
    for (const auto& leftover : leftovers) {
        if (leftover.kind != leftover_kind_site) continue;
        std::error_code ec;
        // A "db" that is a link, is missing or cannot be read does not count as a database folder.
        if (fs::is_directory(fs::symlink_status(leftover.folder / "db", ec))) out.push_back(&leftover);
    }
    return out;
}

}  // namespace fennox::ops
