#pragma once
// The vocabulary every part of the runtime manager shares: what kind of runtime, for which platform,
// and how its downloaded artefact becomes an install folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fennox::runtime {

enum class RuntimeKind : std::uint8_t { Php, MariaDb, MySql, Nginx, Apache, WpCli, Mailpit, Adminer };

// The kind's name in messages and progress labels: "Php", "MariaDb", "MySql", "Nginx", ...
std::string_view kind_name(RuntimeKind kind);
// The kind's name as users know it: "PHP", "MariaDB", "MySQL", "nginx", "Apache", "WP-CLI", "Mailpit",
// "Adminer".
std::string_view display_name(RuntimeKind kind);
// "{display name} {version}", the version exactly as requested: "PHP 8.3.12", "nginx 1.30.4".
std::string runtime_label(RuntimeKind kind, std::string_view version);
// The kind's folder in the runtime cache and in staging names: "php", "mariadb", "mysql", "nginx", ...
std::string_view dir_name(RuntimeKind kind);

enum class Platform : std::uint8_t { WindowsX64, WindowsX86, MacArm64, MacX64, LinuxX64 };

// "windows-x64", "windows-x86", "mac-arm64", "mac-x64" or "linux-x64".
std::string_view platform_text(Platform platform);
std::optional<Platform> platform_from_text(std::string_view text);

// The platform this program is built for and always passes.
inline constexpr Platform host_platform = Platform::LinuxX64;

enum class ArchiveKind : std::uint8_t { Zip, TarGz, TarXz, Executable, Phar, PhpFile };

std::string_view archive_kind_name(ArchiveKind kind);

}  // namespace fennox::runtime
