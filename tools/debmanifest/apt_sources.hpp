#pragma once
// The package archives this machine's package manager is configured to reach, read from its source
// lists at run time, so that no archive host is written into the project.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennox::tools {

struct AptSource {
    std::string uri;  // without a trailing "/"
    std::vector<std::string> suites;
};

// Binary ("deb") sources of a deb822 ".sources" text; stanzas with "Enabled: no" are skipped.
std::vector<AptSource> parse_sources_file(std::string_view text);
// Binary sources of a one-line "sources.list" text: "deb [options] URI suite [components...]".
std::vector<AptSource> parse_sources_list(std::string_view text);

// Every source of /etc/apt/sources.list and /etc/apt/sources.list.d/*.sources and *.list below `root`.
std::vector<AptSource> read_apt_sources(const std::filesystem::path& root = "/");

// The first source whose URI path ends in "/{archive}" (such as "debian" or "ubuntu").
std::optional<std::string> find_archive_uri(const std::vector<AptSource>& sources, std::string_view archive);

// "http://host:8080/debian/" -> "/debian"; "" when the URI has no path.
std::string uri_path(std::string_view uri);

}  // namespace fennox::tools
