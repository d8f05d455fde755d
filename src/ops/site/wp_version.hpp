#pragma once
#include <filesystem>
#include <string>

namespace fennox::ops {

// The WordPress version installed in a site's `app` folder, read from wp-includes/version.php: the
// text between the first two single quotes of the first line (trimmed) of at least 11 bytes that
// begins with "$wp_version" and holds two single quotes. "—" when the file cannot be read as UTF-8
// text or no line gives a version. Never fails.
std::string installed_wp_version(const std::filesystem::path& app_dir);

// The same rule applied to the file's text.
std::string wp_version_from_text(std::string_view text);

}  // namespace fennox::ops
