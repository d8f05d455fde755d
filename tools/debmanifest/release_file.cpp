/*
 * Reads the first stanza of a release file into plain fields and a map from index path to digest;
 * a display name can then be formed from the fields. Text without a stanza gives an empty record,
 * which has no name.
 */
#include "release_file.hpp"

#include "runtime/deb822.hpp"

namespace fennox::tools {

namespace deb822 = runtime::deb822;

ReleaseFile parse_release_file(std::string_view text) {
    ReleaseFile out;
    auto stanzas = deb822::parse(text);
    if (stanzas.empty()) return out;
    const auto& stanza = stanzas.front();
    out.origin = deb822::field(stanza, "Origin");
    out.version = deb822::field(stanza, "Version");
    out.codename = deb822::field(stanza, "Codename");
    auto words = deb822::words(deb822::field(stanza, "SHA256"));
    // Three words make one entry; an incomplete group at the end is dropped, so seven words give
    // two entries.
    for (std::size_t i = 0; i + 3 <= words.size(); i += 3) {
        std::string digest = words[i];
        for (char& c : digest) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        out.sha256[words[i + 2]] = digest;
    }
    return out;
}

std::optional<std::string> release_name(const ReleaseFile& release) {
    if (release.origin.empty() || release.version.empty()) return std::nullopt;
    std::string version = release.version;
    // Without a dot, find gives npos and the whole version stays.
    if (release.origin == "Debian") version = version.substr(0, version.find('.'));
    return release.origin + " " + version;
}

}  // namespace fennox::tools
