/*
 * Builds the php.ini text from top to bottom: extensions first, then fixed limits, then mail
 * delivery. The extension part takes one of three forms, chosen by the extension folder and the
 * PHP major version. The text is only returned here; writing it is left to the caller.
 */
#include "services/php_ini.hpp"

#include <array>
#include <string_view>

#include "services/engines.hpp"
#include "services/site_paths.hpp"
#include "app/text_lines.hpp"

namespace fennox::services {

namespace fs = std::filesystem;

namespace {

// Shared modules of a packaged PHP, in load order (mysqlnd before mysqli, pdo before pdo_mysql).
constexpr std::array<std::string_view, 25> kPackagedModules = {
    "phar.so",      "json.so",  "mysqlnd.so",    "mysql.so",   "mysqli.so", "pdo.so",       "pdo_mysql.so",
    "mbstring.so",  "ctype.so", "iconv.so",      "tokenizer.so", "curl.so", "gd.so",        "xml.so",
    "dom.so",       "simplexml.so", "xmlreader.so", "xmlwriter.so", "zip.so", "exif.so",    "fileinfo.so",
    "sockets.so",   "ftp.so",   "intl.so",       "bcmath.so",
};

// Extensions of the old Windows archive builds, which ship as DLLs beside php.exe.
constexpr std::array<std::string_view, 10> kWindowsDlls = {
    "php_curl.dll",   "php_gd2.dll",      "php_mbstring.dll", "php_mysqli.dll", "php_openssl.dll",
    "php_zip.dll",    "php_fileinfo.dll", "php_pdo.dll",      "php_pdo_mysql.dll", "php_exif.dll",
};


// The extension folder is tested before the version, so a packaged PHP 7.4 gets its .so modules
// and not the DLL list.
void extension_block(TextLines& out, const SiteRuntimeEnv& env, const std::optional<fs::path>& php_folder) {
    if (env.php_extension_dir) {
        const fs::path& dir = *env.php_extension_dir;
        out.line("extension_dir = \"{}\"", forward_slashes(dir));
        for (auto module : kPackagedModules) {
            // Skipping an absent module keeps the others in list order, which their dependencies
            // need.
            if (entry_exists(dir / module)) out.line("extension={}", module);
        }
        // Opcache is a Zend extension and must be loaded by its own directive, so it stays out of
        // the module list.
        if (entry_exists(dir / "opcache.so")) out.line("zend_extension=opcache.so");
        return;
    }
    auto major = version_major(env.php_version);
    // "7.4.33" gives 7 and takes this branch; "8.1" and an unreadable version fall through to the
    // comment line below.
    if (major && *major < 8) {
        if (php_folder) out.line("extension_dir = \"{}\"", forward_slashes(*php_folder / "ext"));
        for (auto dll : kWindowsDlls) out.line("extension={}", dll);
        return;
    }
    out.line("; extensions statically compiled into the bundled PHP.");
}

}  // namespace

std::string render_php_ini(const SiteRuntimeEnv& env, const std::optional<fs::path>& php_folder,
                           const std::optional<fs::path>& mailpit) {
    TextLines out;
    out.line("; Fennox php.ini for {}", env.name);
    extension_block(out, env, php_folder);
    out.line("cgi.fix_pathinfo=1");
    // With this check on, php-cgi refuses requests for which the web server sets no
    // REDIRECT_STATUS.
    out.line("cgi.force_redirect=0");
    out.line("upload_max_filesize=256M");
    // An upload travels inside the POST body, so raising the upload limit alone would not let
    // larger files through.
    out.line("post_max_size=256M");
    out.line("memory_limit=512M");
    out.line("max_execution_time=300");
    out.line("date.timezone=UTC");
    // A file edited in the site shows on the very next request: the opcode cache checks file
    // times on every request instead of every two seconds.
    out.line("opcache.revalidate_freq=0");
    out.blank();
    out.line("; Mail is captured by this site's own Mailpit.");
    // PHP reads SMTP and smtp_port only on Windows; elsewhere mail() goes through sendmail_path.
    out.line("SMTP=127.0.0.1");
    out.line("smtp_port={}", env.smtp_port);
    out.line("sendmail_from=wordpress@{}", env.domain);
    if (mailpit) {
        // The single quotes inside the double-quoted value keep a path with spaces as one word for
        // the shell that runs the command.
        out.line("sendmail_path=\"'{}' sendmail -S 127.0.0.1:{} -t\"", forward_slashes(*mailpit), env.smtp_port);
    } else {
        out.line("sendmail_path=\"\" ; Mailpit not installed for {}", env.name);
    }
    return out.take();
}

std::string render_xdebug_ini() { return "; Xdebug disabled\n"; }

}  // namespace fennox::services
