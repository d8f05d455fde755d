/*
 * Translates the runtime manager's enums to fixed texts, and platform texts back to their enum
 * value. Names of runtimes come in three forms, for messages, for users and for folders, which
 * must not be swapped: the folder form decides where installs are found. Kinds and archive kinds
 * go through switches, whereas platforms share one table indexed by the enum's value.
 */
#include "runtime/kinds.hpp"

#include <array>

namespace fennox::runtime {

std::string_view kind_name(RuntimeKind kind) {
    switch (kind) {
        case RuntimeKind::Php: return "Php";
        case RuntimeKind::MariaDb: return "MariaDb";
        case RuntimeKind::MySql: return "MySql";
        case RuntimeKind::Nginx: return "Nginx";
        case RuntimeKind::Apache: return "Apache";
        case RuntimeKind::WpCli: return "WpCli";
        case RuntimeKind::Mailpit: return "Mailpit";
        case RuntimeKind::Adminer: return "Adminer";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new kind has no text here.
    return "Php";
}

std::string_view display_name(RuntimeKind kind) {
    switch (kind) {
        case RuntimeKind::Php: return "PHP";
        case RuntimeKind::MariaDb: return "MariaDB";
        case RuntimeKind::MySql: return "MySQL";
        case RuntimeKind::Nginx: return "nginx";
        case RuntimeKind::Apache: return "Apache";
        case RuntimeKind::WpCli: return "WP-CLI";
        case RuntimeKind::Mailpit: return "Mailpit";
        case RuntimeKind::Adminer: return "Adminer";
    }
    return "runtime";
}

std::string runtime_label(RuntimeKind kind, std::string_view version) {
    std::string label(display_name(kind));
    label += ' ';
    label += version;
    return label;
}

// These texts are part of paths on disk: after a change, installs under the old folder are no
// longer found and are fetched again.
std::string_view dir_name(RuntimeKind kind) {
    switch (kind) {
        case RuntimeKind::Php: return "php";
        case RuntimeKind::MariaDb: return "mariadb";
        case RuntimeKind::MySql: return "mysql";
        case RuntimeKind::Nginx: return "nginx";
        case RuntimeKind::Apache: return "apache";
        case RuntimeKind::WpCli: return "wp-cli";
        case RuntimeKind::Mailpit: return "mailpit";
        case RuntimeKind::Adminer: return "adminer";
    }
    return "php";
}

namespace {
// The order must match the Platform enum, since the position is the enum's value: LinuxX64 is 4
// and picks "linux-x64". A new platform needs its text at the same position and a larger array
// size.
constexpr std::array<std::string_view, 5> platform_texts = {"windows-x64", "windows-x86", "mac-arm64", "mac-x64",
                                                            "linux-x64"};
}

// With at(), a value past the table throws std::out_of_range instead of reading beyond it.
std::string_view platform_text(Platform platform) { return platform_texts.at(static_cast<std::size_t>(platform)); }

// Matches the whole text, case included; the index found becomes the enum value.
std::optional<Platform> platform_from_text(std::string_view text) {
    for (std::size_t i = 0; i < platform_texts.size(); ++i) {
        if (platform_texts[i] == text) return static_cast<Platform>(i);
    }
    return std::nullopt;
}

std::string_view archive_kind_name(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::Zip: return "Zip";
        case ArchiveKind::TarGz: return "TarGz";
        case ArchiveKind::TarXz: return "TarXz";
        case ArchiveKind::Executable: return "Executable";
        case ArchiveKind::Phar: return "Phar";
        case ArchiveKind::PhpFile: return "PhpFile";
    }
    return "Zip";
}

}  // namespace fennox::runtime
