/*
 * Writes a starter php.ini beside a PHP executable by probing the "ext" folder and naming the DLLs
 * it finds there. A path without a folder, a missing php_mysqli.dll or an existing php.ini ends
 * the call early as success, with nothing written.
 */
#include "runtime/php_ini.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include "platform/fd.hpp"
#include "runtime/fs_util.hpp"

namespace fennox::runtime {

std::expected<void, RuntimeError> ensure_php_ini(const std::filesystem::path& php_exe) {
    if (!php_exe.has_parent_path()) return {};
    const std::filesystem::path folder = php_exe.parent_path();
    const std::filesystem::path ext = folder / "ext";
    if (!path_exists(ext / "php_mysqli.dll")) return {};
    const std::filesystem::path ini = folder / "php.ini";
    if (path_exists(ini)) return {};
    std::string text = fmt::format("extension_dir={}\n", ext.string());
    for (const char* name : {"php_mysqli.dll", "php_pdo_mysql.dll", "php_mbstring.dll", "php_curl.dll", "php_openssl.dll",
                             "php_zip.dll", "php_gd2.dll", "php_gd.dll", "php_fileinfo.dll", "php_exif.dll",
                             "php_intl.dll"}) {
        // Each name is probed by itself, so an "ext" with only php_mysqli.dll and php_gd.dll
        // yields two extension lines.
        if (path_exists(ext / name)) text += fmt::format("extension={}\n", name);
    }
    // O_EXCL makes the open fail if php.ini appeared after the check above, so that file is kept
    // and the caller gets an Io error.
    auto fd = platform::open_cloexec(ini, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    if (int err = platform::write_all(fd->get(), text); err != 0) return std::unexpected(RuntimeError::io(err));
    return {};
}

}  // namespace fennox::runtime
