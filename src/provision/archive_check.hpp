#pragma once
// Whether a WordPress core archive can be unpacked: every entry and all its data read through
// (compression and zip checksums included) without writing anything.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace fennox::provision {

// A ".zip" path is read as a zip archive, anything else as a gzip-compressed tar archive. The error
// is the reader's reason; an archive without a single entry fails as well.
std::expected<void, std::string> check_archive_reads(const std::filesystem::path& archive);

// Why a WordPress core archive is refused: it does not read through (`unreadable`, with the reader's
// reason as check_archive_reads gives it), or it is not the release asked for.
struct WordPressArchiveFault {
    bool unreadable = false;
    std::string reason;
};

// check_archive_reads for a WordPress core archive that must hold `version`: its
// "wordpress/wp-includes/version.php" names it as $wp_version (the text between the first two single
// quotes of the first line that begins with "$wp_version"). Reasons besides the reader's: "it holds
// no wordpress/wp-includes/version.php", "its wp-includes/version.php names no version", "it holds
// WordPress {found}, not {version}"; for "nightly", any version it names passes. A file of another
// release under this version's name would be installed by every later create that asks for this
// version.
std::expected<void, WordPressArchiveFault> check_wordpress_archive(const std::filesystem::path& archive,
                                                                   std::string_view version);

}  // namespace fennox::provision
