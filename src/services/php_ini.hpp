#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "services/site_runtime.hpp"

namespace fennox::services {

// The site's php.ini: header, extension block, settings, mail settings. With a PHP extension folder
// (PHP assembled from Linux packages) only the module files present there are loaded, so the
// test for each file is made at every call.
std::string render_php_ini(const SiteRuntimeEnv& env, const std::optional<std::filesystem::path>& php_folder,
                           const std::optional<std::filesystem::path>& mailpit);

// "; Xdebug disabled"; nothing refers to this file, PHP reads only php.ini.
std::string render_xdebug_ini();

}  // namespace fennox::services
