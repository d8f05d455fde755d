#pragma once
// Which packages a bundle needs: its root packages and, recursively, everything they declare in
// Pre-Depends and Depends, leaving out the C library and the packages every Debian system has.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "packages_index.hpp"

namespace fennox::tools {

// One alternative of a dependency: "name[:arch] [(op version)] [[archs]] [<profiles>]" reduced to
// its package name.
struct Alternatives {
    std::vector<std::string> names;  // "a | b | c", in order of preference
};

// Splits a Depends-style field into its comma-separated entries.
std::vector<Alternatives> parse_dependency_field(std::string_view field);

struct Resolution {
    std::vector<std::string> packages;  // the selected package names, sorted
    std::vector<std::string> missing;   // dependencies no package of the index satisfies
};

struct ResolveOptions {
    // Never selected nor followed: the C library, system-management packages a runtime root does not
    // need (package configuration tools, init helpers). Essential packages are always left out.
    std::set<std::string> skip;
};

// The closure of `roots` over Pre-Depends and Depends. An entry is satisfied by an alternative that
// is already selected or skipped, else by the first alternative that names a package of the index,
// else by the first package that provides one of the alternatives.
Resolution resolve_dependencies(const std::map<std::string, PackageRecord>& index,
                                const std::vector<std::string>& roots, const ResolveOptions& options);

}  // namespace fennox::tools
