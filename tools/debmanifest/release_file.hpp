#pragma once
// A suite's release file ("Release", the signed text of "InRelease"): which distribution release the
// suite belongs to, and the SHA-256 of every index file it vouches for.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fennox::tools {

struct ReleaseFile {
    std::string origin;    // "Debian", "Ubuntu"
    std::string version;   // "11.11", "18.04"
    std::string codename;  // "bullseye", "bionic"
    std::map<std::string, std::string> sha256;  // "main/binary-amd64/Packages.xz" -> digest (lower case)
};

// The first stanza of the text; the SHA256 field's lines are "digest size path".
ReleaseFile parse_release_file(std::string_view text);

// "Debian 11" (a Debian point release counts as its major release), "Ubuntu 18.04"; none without an
// origin or a version.
std::optional<std::string> release_name(const ReleaseFile& release);

}  // namespace fennox::tools
