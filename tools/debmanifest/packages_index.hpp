#pragma once
// Reading a Debian archive's package index (the "Packages" file of one suite, component and
// architecture): one stanza of "Field: value" lines per package, stanzas separated by blank lines,
// continuation lines starting with a space or tab.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::tools {

struct PackageRecord {
    std::string name;
    std::string version;
    std::string architecture;
    std::string filename;  // path of the .deb below the archive root, e.g. "pool/main/p/php7.4/…"
    std::string sha256;
    std::string depends;      // the raw field texts; see dependency.hpp for their reading
    std::string pre_depends;
    std::string provides;
    bool essential = false;
};

// Whether an index's Filename is a plain path below the archive root: relative, "/"-separated parts
// of letters, digits and ".+-_~%" (none empty, "." or ".."), ending in ".deb". Only such a name may
// become a local file name or a URL path; the index is outside input.
bool is_pool_path(std::string_view filename);

// Every stanza that names a package, in file order. Stanzas without Package or Filename are skipped.
std::vector<PackageRecord> parse_packages_index(std::string_view text);

// Debian version ordering (epoch, upstream part, revision; "~" sorts before everything).
int compare_debian_versions(std::string_view a, std::string_view b);

// The packages of several indexes by name; where a name occurs more than once (a release and its
// updates suite), the newest version wins, and the first one seen on a tie.
std::map<std::string, PackageRecord> merge_indexes(const std::vector<std::vector<PackageRecord>>& indexes);

}  // namespace fennox::tools
