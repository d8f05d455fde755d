#pragma once
#include <string>
#include <string_view>

#include "runtime/glibc.hpp"
#include "runtime/kinds.hpp"
#include "runtime/manifest.hpp"

namespace fennox::runtime {

// The full PHP version for a loose request ("8.3", " latest ", "7"): a text of three dotted parts is
// kept; on linux-x64 the newest Debian-package bundle that matches comes next; then the alias table.
std::string resolve_php_version(std::string_view requested, Platform platform);
// The same against a given manifest and host glibc.
std::string resolve_php_version(const debbundle::Manifest& manifest, std::optional<GlibcVersion> host,
                                std::string_view requested, Platform platform);

// "latest", "8", "8.5" -> "8.5.5", "8.4" -> "8.4.20", ...; any other text unchanged.
std::string php_version_alias(std::string_view version);

}  // namespace fennox::runtime
