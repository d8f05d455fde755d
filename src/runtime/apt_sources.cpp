/*
 * Turns apt's two source list formats into Source values and picks from them the base URL for an
 * archive. read_sources sends each file's text to the parser for its format and joins the results
 * in a fixed order, which archive_base then searches, ranking sources with fit_of. Both parsers
 * strip trailing slashes from URIs, and archive_base counts on that when it cuts the archive name
 * off by length.
 */
#include "runtime/apt_sources.hpp"

#include <algorithm>
#include <iterator>

#include "platform/fd.hpp"
#include "runtime/deb822.hpp"
#include "runtime/text.hpp"

namespace fennox::runtime::apt {
namespace {

namespace fs = std::filesystem;

std::string without_trailing_slash(std::string uri) {
    while (uri.size() > 1 && uri.back() == '/') uri.pop_back();
    return uri;
}

// A file that cannot be read names no source.
std::string text_of(const fs::path& file) { return platform::read_file(file).value_or(std::string()); }

// "bookworm-security", and the older Debian form "buster/updates".
bool is_security_suite(std::string_view suite) {
    return suite.ends_with("-security") || suite.find('/') != std::string_view::npos;
}

// A suite of the release itself ("bookworm", "stable"), not one of its pockets ("bookworm-updates").
bool is_release_suite(std::string_view suite) {
    return !suite.empty() && suite.find_first_of("-/") == std::string_view::npos;
}

// Release ends the search in archive_base, Pockets is kept only as a fallback, None is passed
// over.
enum class Fit { None, Pockets, Release };

Fit fit_of(const Source& source, std::string_view archive) {
    if (!source.uri.starts_with("http://") && !source.uri.starts_with("https://")) return Fit::None;
    const std::string path = uri_path(source.uri);
    const auto last = path.rfind('/');
    // The whole last part must match: for "debian", "/linux/debian" fits but "/debian-security"
    // does not. A URI without a path gives npos here.
    if (last == std::string::npos || std::string_view(path).substr(last + 1) != archive) return Fit::None;
    if (std::ranges::any_of(source.suites, is_release_suite)) return Fit::Release;
    if (std::ranges::any_of(source.suites, [](const std::string& s) { return !is_security_suite(s); })) return Fit::Pockets;
    return Fit::None;
}

}  // namespace

std::vector<Source> parse_sources_file(std::string_view text) {
    std::vector<Source> out;
    for (const auto& stanza : deb822::parse(text)) {
        auto types = deb822::words(deb822::field(stanza, "Types"));
        if (std::ranges::find(types, "deb") == types.end()) continue;
        if (text::iequals(deb822::field(stanza, "Enabled"), "no")) continue;
        // Each URI becomes its own Source carrying all suites of the stanza, so two URIs with
        // three suites give two Sources.
        for (const auto& uri : deb822::words(deb822::field(stanza, "URIs")))
            out.push_back({without_trailing_slash(uri), deb822::words(deb822::field(stanza, "Suites"))});
    }
    return out;
}

std::vector<Source> parse_sources_list(std::string_view text) {
    std::vector<Source> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Advanced before the line is examined, so that the continue statements below cannot loop
        // on the same line.
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        auto w = deb822::words(line);
        if (w.empty() || w[0] != "deb") continue;
        std::size_t i = 1;
        // Options may span words: in "deb [arch=amd64 signed-by=/k.gpg] URI suite" the bracket
        // closes in w[2], so i ends at 3, the URI. An unclosed bracket runs i past the end, and
        // the check below drops the line.
        if (i < w.size() && w[i].starts_with('[')) {
            while (i < w.size() && !w[i].ends_with(']')) ++i;
            ++i;
        }
        if (i + 1 >= w.size()) continue;
        out.push_back({without_trailing_slash(w[i]), {w[i + 1]}});
    }
    return out;
}

std::vector<Source> read_sources(const fs::path& root) {
    std::vector<Source> out;
    auto add = [&](std::vector<Source> more) { std::ranges::move(more, std::back_inserter(out)); };
    const fs::path etc = root / "etc/apt";
    std::error_code ec;
    if (fs::is_regular_file(etc / "sources.list", ec)) add(parse_sources_list(text_of(etc / "sources.list")));
    std::vector<fs::path> files;
    // With ec, a missing folder gives an end iterator instead of an exception, and the loop does
    // nothing.
    for (const auto& entry : fs::directory_iterator(etc / "sources.list.d", ec)) {
        const auto ext = entry.path().extension();
        if ((ext == ".list" || ext == ".sources") && entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    // Directory order is unspecified, and archive_base prefers earlier sources, so sorting keeps
    // its choice stable.
    std::ranges::sort(files);
    for (const auto& file : files) {
        add(file.extension() == ".sources" ? parse_sources_file(text_of(file)) : parse_sources_list(text_of(file)));
    }
    return out;
}

std::optional<std::string> archive_base(const std::vector<Source>& sources, std::string_view archive) {
    const Source* chosen = nullptr;
    for (const auto& source : sources) {
        const Fit fit = fit_of(source, archive);
        if (fit == Fit::Release) {
            chosen = &source;
            break;
        }
        // The null check keeps the first fallback; a later Release still replaces it.
        if (fit == Fit::Pockets && chosen == nullptr) chosen = &source;
    }
    if (chosen == nullptr) return std::nullopt;
    return chosen->uri.substr(0, chosen->uri.size() - archive.size() - 1);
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

}  // namespace fennox::runtime::apt
