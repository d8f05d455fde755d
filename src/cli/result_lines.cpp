/*
 * Builds the text of command results and prints nothing itself. The site, blueprint and prune
 * reports share one shape: an empty list gives a fixed sentence, otherwise rows are appended in
 * the order received, padded so that columns line up. The access report is put together from
 * single label lines, and its last line can also be had alone.
 */
#include "cli/result_lines.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/size_text.hpp"
#include "app/utf8.hpp"

namespace fennox::cli {

namespace {

// Counts code points rather than bytes, so an accented letter stored in two bytes does not shorten
// the padding. The comparison guards the subtraction, which is unsigned: a text of 20 in a width
// of 16 would wrap to a huge count.
std::string pad(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t length = utf8_length(text);
    if (length < width) out.append(width - length, ' ');
    return out;
}

}  // namespace

std::string info_lines(const Paths& paths, const GlobalConfig& config) {
    // New sites run MariaDB; the engine is named with its version. The router mode reads as in
    // config.toml, where it is set.
    return fmt::format(
        "data dir    : {}\nconfig file : {}\ncache dir   : {}\ndatabase    : {}\ndefault php : {}\n"
        "default db  : mariadb {}\nrouter mode : {}\n",
        paths.data_dir.string(), paths.config_file().string(), paths.cache_dir.string(), paths.db_file().string(),
        config.default_php, config.default_mariadb, router_mode_file_text(config.router_mode));
}

std::string site_list_lines(const std::vector<ops::SiteView>& views) {
    if (views.empty()) return "(no sites yet)\n";
    std::string out;
    for (const auto& v : views) {
        const std::string_view engine = v.db_engine == "mysql" ? "mysql" : "mariadb";
        // The engine word is not padded, so while the earlier fields fit their widths, those after
        // it sit two characters further left on a mysql row than on a mariadb one.
        out += fmt::format("{} {} {} php {} {} {} {} wp {}\n", pad(v.name, 16), pad(v.domain, 22), pad(v.status, 8),
                           pad(v.php_version, 8), engine, pad(v.db_version, 9), pad(v.web_server, 6), v.wp_version);
    }
    return out;
}

std::string blueprint_lines(const std::vector<Blueprint>& blueprints) {
    if (blueprints.empty()) return "(no blueprints yet)\n";
    std::string out;
    for (const auto& b : blueprints) {
        out += fmt::format("{} PHP {} WordPress {}\n", pad(b.name, 28), pad(b.php_version, 10), b.wp_version);
    }
    return out;
}

std::string saved_blueprint_line(std::string_view name, std::int64_t id, std::string_view php, std::string_view wp) {
    return fmt::format("saved blueprint {} (id {}): PHP {}, WordPress {}\n", name, id, php, wp);
}

std::string prune_lines(const std::vector<ops::Leftover>& leftovers, bool removed) {
    if (leftovers.empty()) return "nothing left behind\n";
    std::string out;
    std::uint64_t total = 0;
    std::size_t count = 0;
    // Gathered over all folders in use, so that one kill command at the end covers the services of
    // every one.
    std::vector<std::uint32_t> in_use_pids;
    std::size_t in_use = 0;
    for (const auto& leftover : leftovers) {
        if (leftover.in_use()) {
            std::vector<std::string> names;
            for (const auto& service : leftover.running) {
                names.push_back(service.name);
                in_use_pids.push_back(service.pid);
            }
            out += fmt::format("in use {:>8}  {} (running: {})\n", format_size(leftover.size), leftover.path,
                               fmt::join(names, ", "));
            ++in_use;
            // Leaves the folder out of the totals: 5 MB in use beside 2 MB orphaned is reported as
            // 2 MB in 1 item.
            continue;
        }
        out += fmt::format("{} {:>8}  {}\n", removed ? "removed" : "orphaned", format_size(leftover.size), leftover.path);
        total += leftover.size;
        ++count;
    }
    if (count > 0) {
        out += fmt::format("{} {} in {} item{}\n", removed ? "reclaimed" : "reclaimable:", format_size(total), count,
                           count == 1 ? "" : "s");
        if (!removed) out += "re-run with --yes to delete\n";
    }
    // Folders in use are someone's services' and stay; the user ends those services, not prune.
    if (in_use > 0) {
        out += fmt::format(
            "kept {} folder{} in use: no site owns {}, yet services run from {}; end them with `kill {}`, then run "
            "`fennox prune` again\n",
            in_use, in_use == 1 ? "" : "s", in_use == 1 ? "it" : "them", in_use == 1 ? "it" : "them",
            fmt::join(in_use_pids, " "));
    }
    return out;
}

namespace {

std::string label_line(std::string_view label, std::string_view value) { return fmt::format("{:<14}: {}\n", label, value); }

std::string_view flag(bool value) { return value ? "yes" : "NO"; }

// The site answers at its own address whatever stands between the browser and its domain.
std::string backend_value(const access::AccessReport& r) {
    // Port 0 means the address is not known, so the flag stands alone.
    if (r.backend_port == 0) return std::string(flag(r.site_backend));
    return fmt::format("{} ({})", flag(r.site_backend), access::backend_address(r.backend_port));
}

}  // namespace

std::string access_report_lines(const access::AccessReport& r) {
    return label_line("domain", r.domain) + label_line("started", flag(r.started)) +
           label_line("hosts entry", flag(r.hosts_entry)) + label_line("resolves", flag(r.resolves)) +
           label_line("front proxy", flag(r.front_proxy)) + label_line("site backend", backend_value(r)) +
           reachable_line(r.reachable);
}

std::string local_address_line(const ops::SiteView& view) {
    // The empty string lets a caller append the result without first asking whether there is a
    // local address.
    if (view.local_address.empty()) return {};
    return fmt::format("{} answers at {} until {} is reachable: see \u201cfennox access {}\u201d\n", view.name,
                       view.local_address, view.domain, view.name);
}

// Shared with the full report, so both word the state alike.
std::string reachable_line(bool reachable) { return label_line("reachable", flag(reachable)); }

std::string still_unreachable(const Site& site) {
    return fmt::format("{} is still not reachable at {}; the warnings above say what stands in the way", site.name,
                       site.domain);
}

std::string version_lines(const std::vector<std::string>& versions, std::size_t limit) {
    std::string out =
        fmt::format("{} version{}; newest first:\n", versions.size(), versions.size() == 1 ? "" : "s");
    // The heading counts the whole list, not the rows shown: 12 versions with a limit of 5 give
    // "12 versions" and five rows. Taking the smaller number keeps a large limit from reading past
    // the end, and a limit of 0 leaves the heading alone.
    const std::size_t shown = std::min(limit, versions.size());
    for (std::size_t i = 0; i < shown; ++i) out += "  " + versions[i] + "\n";
    return out;
}

}  // namespace fennox::cli
