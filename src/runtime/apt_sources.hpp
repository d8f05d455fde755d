#pragma once
// The package archives this machine's package manager is configured to reach, read from its source
// lists (/etc/apt/sources.list and sources.list.d/*.list and *.sources), so that no archive host is
// written into the program.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::runtime::apt {

struct Source {
    std::string uri;  // without a trailing "/"
    std::vector<std::string> suites;
};

// Binary ("deb") sources of a deb822 ".sources" text; stanzas with "Enabled: no" are skipped.
std::vector<Source> parse_sources_file(std::string_view text);
// Binary sources of a one-line ".list" text: "deb [options] URI suite [components...]".
std::vector<Source> parse_sources_list(std::string_view text);

// Every binary source of etc/apt/sources.list and of the *.list and *.sources files in
// etc/apt/sources.list.d below `root` (in file name order); other files there, such as a
// "*.list.disabled", are not read, and a file that cannot be read adds nothing.
std::vector<Source> read_sources(const std::filesystem::path& root);

// The base URL below which an archive's paths ("/debian/pool/...") lie, from the first source that
// fits: an http or https URI whose last path part is `archive` ("debian", "ubuntu"), and which names
// a release suite ("bookworm"). Only when none does, a source naming only its updates or backports
// suites; never one naming only security suites, whose host may carry those alone.
// "http://host/debian" gives "http://host".
std::optional<std::string> archive_base(const std::vector<Source>& sources, std::string_view archive);

// "http://host:8080/debian/" -> "/debian"; "" when the URI has no path.
std::string uri_path(std::string_view uri);

}  // namespace fennox::runtime::apt
