/*
 * Plans bundles: it picks root packages from a release's index, has resolve_dependencies add what
 * they need, and records the resulting packages with a version and a C library floor. PHP and
 * Apache go through plan_closure, while the MySQL extras are looked up directly from a fixed list.
 * A root or dependency that cannot be had does not stop the planning but is named in the plan's
 * missing list, so a caller has to look there before using the packages.
 */
#include "bundle.hpp"

#include <algorithm>
#include <regex>

#include "dependency.hpp"

namespace fennox::tools {
namespace {

// Adds a package of the index to the plan, or names it among the missing when its file name would
// lead out of the archive (or out of the folder the packages are downloaded to).
void take(BundlePlan& plan, const PackageRecord& rec) {
    if (is_pool_path(rec.filename)) plan.packages.push_back(rec);
    else plan.missing.push_back(rec.name + " (unsafe file name '" + rec.filename + "')");
}

BundlePlan plan_closure(const std::map<std::string, PackageRecord>& index, const std::vector<std::string>& roots,
                        std::string_view main_package) {
    auto resolved = resolve_dependencies(index, roots, ResolveOptions{default_skipped_packages()});
    BundlePlan plan;
    plan.missing = resolved.missing;
    // The missing names must be copied before this loop, because take() may append to them. The
    // resolver selects names out of this same index, so at() finds each one.
    for (const auto& name : resolved.packages) take(plan, index.at(name));
    std::ranges::sort(plan.packages, {}, &PackageRecord::filename);
    // An absent main package leaves the version empty; as it is also one of the roots, the
    // resolver has then already reported it missing.
    if (auto main = index.find(std::string(main_package)); main != index.end())
        plan.version = upstream_version(main->second.version);
    plan.min_glibc = release_glibc(index, plan.packages);
    return plan;
}

// Keeps "major.minor": the host check reads two numbers.
std::string major_minor(const std::string& version) {
    // "2.31.1" has its second dot at position 4 and gives "2.31"; with fewer than two dots, substr
    // gets npos and keeps the whole text.
    auto first = version.find('.');
    auto second = first == std::string::npos ? std::string::npos : version.find('.', first + 1);
    return version.substr(0, second);
}

}  // namespace

// The resolver treats these names as already satisfied, so a dependency on one of them neither
// adds a package nor counts as missing.
const std::set<std::string>& default_skipped_packages() {
    static const std::set<std::string> skipped = {
        "libc6",       "debconf",  "ucf",     "sensible-utils", "psmisc",   "tzdata", "mailcap",
        "perl",        "procps",   "dpkg",    "adduser",        "lsb-base", "systemd", "init-system-helpers",
        "logrotate",   "cdebconf",
    };
    return skipped;
}

const std::vector<std::string>& default_php_extensions() {
    static const std::vector<std::string> extensions = {"bcmath", "curl",     "gd",       "intl",
                                                        "json",   "mbstring", "mysql",    "opcache",
                                                        "readline", "soap",   "xml",      "zip"};
    return extensions;
}

BundlePlan plan_php_bundle(const std::map<std::string, PackageRecord>& index, std::string_view series,
                           const std::vector<std::string>& extensions) {
    std::string prefix = "php" + std::string(series);
    std::vector<std::string> roots = {prefix + "-cli", prefix + "-cgi", prefix + "-common"};
    for (const auto& ext : extensions) {
        // Extensions are optional: as a root, a name the index lacks would be reported missing.
        // PHP 8, for example, has JSON built in and needs no separate package for it.
        if (index.contains(prefix + "-" + ext)) roots.push_back(prefix + "-" + ext);
    }
    return plan_closure(index, roots, prefix + "-cli");
}

BundlePlan plan_apache_bundle(const std::map<std::string, PackageRecord>& index) {
    std::vector<std::string> roots = {"apache2-bin", "apache2", "apache2-data", "apache2-utils"};
    // etc/mime.types moved from mime-support to media-types in later releases.
    roots.push_back(index.contains("media-types") ? "media-types" : "mime-support");
    // If the index has neither MIME package, "mime-support" is the name that ends up among the
    // missing.
    return plan_closure(index, roots, "apache2-bin");
}

BundlePlan plan_mysql_extras(const std::map<std::string, PackageRecord>& index) {
    BundlePlan plan;
    for (const char* name : {"libaio1", "libnuma1", "libncurses5", "libtinfo5"}) {
        if (auto it = index.find(name); it != index.end()) take(plan, it->second);
        else plan.missing.emplace_back(name);
    }
    // No package is the main one here, so the first library found lends its version.
    if (!plan.packages.empty()) plan.version = upstream_version(plan.packages.front().version);
    return plan;
}

std::string upstream_version(std::string_view v) {
    // The part up to the first colon is the epoch: "1:7.4.33-1+deb11u5" becomes
    // "7.4.33-1+deb11u5", and the digit scan then stops at "-". "5.2.6.dfsg.1-1" stops at "d" and
    // leaves "5.2.6.", which is why trailing dots are removed afterwards.
    if (auto colon = v.find(':'); colon != std::string_view::npos) v.remove_prefix(colon + 1);
    auto end = v.find_first_not_of("0123456789.");
    std::string out(v.substr(0, end));
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

std::optional<std::string> min_glibc_of(const std::vector<PackageRecord>& packages) {
    // The name must begin the field or follow "," or "|", and only an ":arch" suffix may come
    // before the bracket. "libc6:any (>= 2.14)" captures "2.14", while "libc6-dev (>= 2.31)" does
    // not match.
    static const std::regex libc_dep(R"((?:^|[,|])\s*libc6(?::\w+)?\s*\(\s*>=\s*([^)\s]+)\s*\))");
    std::optional<std::string> best;
    for (const auto& rec : packages) {
        for (const auto* text : {&rec.pre_depends, &rec.depends}) {
            for (std::sregex_iterator it(text->begin(), text->end(), libc_dep), end; it != end; ++it) {
                auto version = upstream_version((*it)[1].str());
                // Compared as versions, since as plain text "2.4" would rank above "2.14".
                if (!best || compare_debian_versions(version, *best) > 0) best = version;
            }
        }
    }
    if (!best) return std::nullopt;
    return major_minor(*best);
}

std::optional<std::string> release_glibc(const std::map<std::string, PackageRecord>& index,
                                         const std::vector<PackageRecord>& packages) {
    // libc6 is looked up in the index because it is on the default skip list and so is not among
    // the plan's packages. A version such as "2.31-13+deb11u5" gives "2.31".
    if (auto libc = index.find("libc6"); libc != index.end()) return major_minor(upstream_version(libc->second.version));
    return min_glibc_of(packages);
}

}  // namespace fennox::tools
