#pragma once
// Writing the bundle manifests in the form the runtime manager embeds (see runtime/manifest.hpp):
// pretty-printed JSON with two-space indentation, every package as
// {"endpoint": …, "path": …, "sha256": …}.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::tools {

struct PinnedPackage {
    std::string endpoint;  // a download endpoint name, such as "debian-archive"
    std::string path;      // "/debian/pool/main/…/name_version_arch.deb"
    std::string sha256;    // 64 lowercase hexadecimal digits
};

// The distribution release the packages were taken from, written as "release" and "suite".
struct ReleaseOf {
    std::string name;   // "Debian 11"
    std::string suite;  // "bullseye"
};

struct PhpBundleEntry {
    std::string version;
    std::string exe;
    std::optional<std::string> min_glibc;
    std::optional<std::string> cgi;
    std::vector<PinnedPackage> debs;
    std::optional<ReleaseOf> release;
};

struct ApacheBundleEntry {
    std::string version;
    std::string exe;
    std::string modules;
    std::string mime_types;
    std::vector<PinnedPackage> debs;
    std::optional<ReleaseOf> release;
};

// The PHP manifest `existing` (empty or unreadable: a new one) with `entry` added or replaced; the
// other bundles are kept. Versions are written in ascending byte order.
std::string update_php_manifest(std::string_view existing, const PhpBundleEntry& entry, std::string_view generated,
                                std::string_view note);

std::string apache_manifest_text(const ApacheBundleEntry& entry, std::string_view generated, std::string_view note);

std::string extras_list_text(const std::vector<PinnedPackage>& packages, std::string_view note);

// The current UTC time as "2026-09-03T16:48:42+00:00".
std::string utc_timestamp();

}  // namespace fennox::tools
