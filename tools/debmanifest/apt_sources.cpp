/*
 * Turns the text of APT source lists into one flat list of archive URIs with their suites, and
 * picks from it the archive whose URI ends in a wanted name. Both parsers yield the same form, one
 * entry per URI with trailing slashes already removed, and the suffix match in find_archive_uri
 * relies on that. The main list is read before the sorted drop-in files, so which match comes
 * first does not depend on directory order.
 */
#include "apt_sources.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "packages_index.hpp"

namespace fennox::tools {
namespace {

std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string without_trailing_slash(std::string uri) {
    while (uri.size() > 1 && uri.back() == '/') uri.pop_back();
    return uri;
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::vector<AptSource> parse_sources_file(std::string_view text) {
    std::vector<AptSource> out;
    for (const auto& stanza : parse_deb822(text)) {
        auto types = words(field(stanza, "Types"));
        // Types may hold several words, such as "deb deb-src"; one "deb" among them is enough.
        if (std::ranges::find(types, "deb") == types.end()) continue;
        if (field(stanza, "Enabled") == "no") continue;
        // Two URIs and three suites give two entries, each with all three suites.
        for (const auto& uri : words(field(stanza, "URIs")))
            out.push_back({without_trailing_slash(uri), words(field(stanza, "Suites"))});
    }
    return out;
}

std::vector<AptSource> parse_sources_list(std::string_view text) {
    std::vector<AptSource> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        // Cut before splitting, so a line that is all comment ends up without words and is
        // skipped.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        auto w = words(line);
        if (w.empty() || w[0] != "deb") continue;
        std::size_t i = 1;
        // Options may span several words: in "deb [arch=amd64 signed-by=k] URI suite" the loop
        // stops at index 2 and the extra step moves i to 3, the URI. A bracket that never closes
        // pushes i past the end, and the check below drops the line.
        if (i < w.size() && w[i].starts_with('[')) {
            while (i < w.size() && !w[i].ends_with(']')) ++i;
            ++i;
        }
        if (i + 1 >= w.size()) continue;
        out.push_back({without_trailing_slash(w[i]), {w[i + 1]}});
    }
    return out;
}

std::vector<AptSource> read_apt_sources(const std::filesystem::path& root) {
    std::vector<AptSource> out;
    auto add = [&](std::vector<AptSource> more) { out.insert(out.end(), more.begin(), more.end()); };
    auto etc = root / "etc/apt";
    std::error_code ec;
    if (std::filesystem::is_regular_file(etc / "sources.list", ec)) add(parse_sources_list(slurp(etc / "sources.list")));
    std::vector<std::filesystem::path> files;
    // With the error code, a folder that does not exist gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(etc / "sources.list.d", ec)) files.push_back(entry.path());
    std::ranges::sort(files);
    for (const auto& file : files) {
        if (file.extension() == ".sources") add(parse_sources_file(slurp(file)));
        else if (file.extension() == ".list") add(parse_sources_list(slurp(file)));
    }
    return out;
}

std::optional<std::string> find_archive_uri(const std::vector<AptSource>& sources, std::string_view archive) {
    std::string tail = "/" + std::string(archive);
    for (const auto& source : sources) {
        if (source.uri.ends_with(tail)) return source.uri;
    }
    return std::nullopt;
}

std::string uri_path(std::string_view uri) {
    auto scheme = uri.find("://");
    auto rest = scheme == std::string_view::npos ? uri : uri.substr(scheme + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    std::string path(rest.substr(slash));
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace fennox::tools
