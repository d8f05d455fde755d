#pragma once
// Which packages of one release make up a bundle: a PHP series, the Apache web server, or the extra
// libraries that MySQL's generic Linux build needs.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "packages_index.hpp"

namespace fennox::tools {

struct BundlePlan {
    std::string version;                   // upstream version of the bundle's main package
    std::vector<PackageRecord> packages;   // sorted by Filename (the manifest's order)
    std::optional<std::string> min_glibc;  // "2.31": the release's own C library (see release_glibc)
    std::vector<std::string> missing;      // roots or dependencies the release cannot satisfy
};

// Packages a runtime root never needs: the C library itself (the host's is used) and the tools that
// manage an installed system (package configuration, init scripts, process tools, perl for the
// maintainer scripts). Essential packages are left out as well, by their index flag.
const std::set<std::string>& default_skipped_packages();

// PHP extension packages a bundle takes when the release has them.
const std::vector<std::string>& default_php_extensions();

// php{series}-cli, -cgi and -common, the extension packages the release has, and their libraries.
BundlePlan plan_php_bundle(const std::map<std::string, PackageRecord>& index, std::string_view series,
                           const std::vector<std::string>& extensions);

// apache2-bin, apache2, apache2-data, apache2-utils, the package holding etc/mime.types, and their
// libraries.
BundlePlan plan_apache_bundle(const std::map<std::string, PackageRecord>& index);

// Exactly libaio1, libnuma1, libncurses5 and libtinfo5, in this order, without their dependencies.
BundlePlan plan_mysql_extras(const std::map<std::string, PackageRecord>& index);

// "1:7.4.33-1+deb11u5" -> "7.4.33", "5.2.0+dfsg-8+etch16" -> "5.2.0": the leading digits and dots of
// the upstream part, without a trailing dot.
std::string upstream_version(std::string_view debian_version);

// The highest "libc6 (>= X)" among the packages' Depends and Pre-Depends, as "major.minor".
std::optional<std::string> min_glibc_of(const std::vector<PackageRecord>& packages);

// The lowest host C library a bundle is offered for: the release's own libc6 version as
// "major.minor". The packages' declared needs (min_glibc_of) are usually lower, but the bundle was
// only ever built and tested against its release; without libc6 in the index, the declared needs.
std::optional<std::string> release_glibc(const std::map<std::string, PackageRecord>& index,
                                         const std::vector<PackageRecord>& packages);

}  // namespace fennox::tools
