// The catalogue's rows and templates, the version key, and the error texts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/catalog.hpp"
#include "runtime/runtime_error.hpp"
#include "runtime/versions.hpp"

namespace fennox::runtime {
namespace {

using versions::parse_version;
using versions::VersionKey;

// Pins how a version text becomes three numbers. Missing parts count as 0, so "8.0" gives 8, 0, 0,
// and a fourth part is dropped. A part that is not a whole number turns into 0 on its own without
// spoiling its neighbours: "1.x.3" still keeps the 3.
TEST(ParseVersion, TableOfTexts) {
    struct Case {
        const char* text;
        VersionKey key;
    };
    // A suffix costs the whole part, not just the suffix: "34-log" gives 0, not 34. The parts are
    // 32-bit: 4294967295 is kept, while 4294967296 is one too many and becomes 0 instead of
    // wrapping or being capped. A leading plus is accepted, a minus is not, and the empty part in
    // "1..2" still holds its place.
    const Case cases[] = {
        {"10.4.34", {10, 4, 34}},      {"8.0", {8, 0, 0}},          {"1.2.3.4", {1, 2, 3}}, {"+1.2.3", {1, 2, 3}},
        {"1.x.3", {1, 0, 3}},          {"10.4.34-log", {10, 4, 0}}, {"4294967296.1.1", {0, 1, 1}},
        {"4294967295.0.1", {4294967295u, 0, 1}}, {"", {0, 0, 0}},   {"-1.2", {0, 2, 0}},    {"1..2", {1, 0, 2}},
        {"+", {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.key) << c.text;
    // Compared as text, "10.4.2" would sort before "9.9.9" because '1' comes before '9'; as keys,
    // 10 is greater than 9.
    EXPECT_GT(parse_version("10.4.2"), parse_version("9.9.9"));
    // The same trap in the second part: 10 must beat 9 there, and the larger last part of 8.9.30
    // must not matter once the second part has decided.
    EXPECT_GT(parse_version("8.10.0"), parse_version("8.9.30"));
}

TEST(RuntimeKind, NamesAndFolders) {
    // Each kind is paired with its display name and then its folder name. The folder name is not
    // simply the display name in lower case: WpCli lives in "wp-cli", with a hyphen.
    const std::pair<RuntimeKind, std::pair<const char*, const char*>> rows[] = {
        {RuntimeKind::Php, {"Php", "php"}},         {RuntimeKind::MariaDb, {"MariaDb", "mariadb"}},
        {RuntimeKind::MySql, {"MySql", "mysql"}},   {RuntimeKind::Nginx, {"Nginx", "nginx"}},
        {RuntimeKind::Apache, {"Apache", "apache"}}, {RuntimeKind::WpCli, {"WpCli", "wp-cli"}},
        {RuntimeKind::Mailpit, {"Mailpit", "mailpit"}}, {RuntimeKind::Adminer, {"Adminer", "adminer"}},
    };
    for (const auto& [kind, names] : rows) {
        EXPECT_EQ(kind_name(kind), names.first);
        EXPECT_EQ(dir_name(kind), names.second);
    }
    EXPECT_EQ(platform_text(Platform::WindowsX64), "windows-x64");
    EXPECT_EQ(platform_text(Platform::LinuxX64), "linux-x64");
    EXPECT_EQ(platform_from_text("mac-arm64"), Platform::MacArm64);
    // The text has to name the architecture as well; a bare system name gives no value rather than
    // a default platform.
    EXPECT_EQ(platform_from_text("linux"), std::nullopt);
}

TEST(RuntimeError, DisplayAndDebugTexts) {
    // The error number 2 is ENOENT. The wording comes out as the system's own description followed
    // by the number in brackets.
    EXPECT_EQ(RuntimeError::io(2).message(), "io: No such file or directory (os error 2)");
    EXPECT_EQ(RuntimeError::checksum("Php 8.3.30", "AB", "cd").message(), "checksum mismatch for Php 8.3.30: expected AB, got cd");
    // The messages spell the product in a third way, "PHP" and "nginx", which matches neither the
    // display names nor the folder names in every case. Changing kind_name or dir_name is
    // therefore not a way to change these texts.
    EXPECT_EQ(RuntimeError::not_found(RuntimeKind::Nginx, "1.30.4").message(), "no manifest entry for nginx 1.30.4");
    // The optional third argument is a hint on usable versions. It adds the bracketed part;
    // without it, as in the nginx case above, the message ends after the version.
    EXPECT_EQ(RuntimeError::not_found(RuntimeKind::Php, "5.6.40", "8.0 and later, 7.4.33").message(),
              "no manifest entry for PHP 5.6.40 (versions this machine can use: 8.0 and later, 7.4.33)");
    EXPECT_EQ(RuntimeError::other("plain").message(), "plain");
    // For the debug text only the variant name and the field names are required, so its exact
    // layout may change without breaking this test.
    const auto debug = RuntimeError::checksum("n", "e", "g").debug();
    EXPECT_NE(debug.find("Checksum"), std::string::npos);
    EXPECT_NE(debug.find("name"), std::string::npos);
    EXPECT_NE(debug.find("expected"), std::string::npos);
    EXPECT_NE(debug.find("got"), std::string::npos);
    // The conversion keeps the message and puts "runtime: " in front, so callers of the wider
    // error type must not add that prefix again.
    const AppError app = to_app_error(RuntimeError::not_found(RuntimeKind::Php, "9.9.9"));
    EXPECT_EQ(app.kind(), AppError::Kind::Runtime);
    EXPECT_EQ(app.message(), "runtime: no manifest entry for PHP 9.9.9");
}

class PinnedCatalog : public ::testing::Test {
protected:
    // Runs before each test of this fixture, so that a mirror set in the shell that starts the
    // tests cannot reach the code under test. The variable is not put back afterwards.
    void SetUp() override { ::unsetenv("FENNOX_MIRROR"); }
};

// Order is part of what is pinned: the rows are compared by position, with Windows at indexes 0 to
// 13 and Linux at 14 to 19. A row added in the middle shifts the fixed indexes used at the end of
// this test and in the lookup test below.
TEST_F(PinnedCatalog, HoldsTheTwentyRowsInOrder) {
    struct Row {
        Platform platform;
        RuntimeKind kind;
        const char* version;
        ArchiveKind archive;
        // The folder inside the archive, with its closing slash, or nothing where the row names no
        // such folder. The exe column does not repeat it: MariaDB has the root
        // "mariadb-11.8.8-winx64/" and the exe "bin/mariadbd.exe".
        std::optional<std::string> root;
        const char* exe;
        // Only the end of the address is compared, so the table does not pin the host.
        const char* url_tail;
    };
    using K = RuntimeKind;
    using A = ArchiveKind;
    const Platform W = Platform::WindowsX64, L = Platform::LinuxX64;
    const Row rows[] = {
        {W, K::Php, "8.5.5", A::Zip, {}, "php.exe", "/static-php-cli/windows/spc-max/php-8.5.5-cli-win.zip"},
        {W, K::Php, "8.4.20", A::Zip, {}, "php.exe", "/static-php-cli/windows/spc-max/php-8.4.20-cli-win.zip"},
        {W, K::Php, "8.3.30", A::Zip, {}, "php.exe", "/static-php-cli/windows/spc-max/php-8.3.30-cli-win.zip"},
        {W, K::Php, "7.4.33", A::Zip, {}, "php.exe", "/downloads/releases/archives/php-7.4.33-nts-Win32-vs16-x64.zip"},
        {W, K::Php, "7.3.33", A::Zip, {}, "php.exe", "/downloads/releases/archives/php-7.3.33-nts-Win32-VC15-x64.zip"},
        {W, K::Php, "7.2.34", A::Zip, {}, "php.exe", "/downloads/releases/archives/php-7.2.34-nts-Win32-VC15-x64.zip"},
        {W, K::Php, "7.1.33", A::Zip, {}, "php.exe", "/downloads/releases/archives/php-7.1.33-nts-Win32-VC14-x64.zip"},
        {W, K::Php, "7.0.33", A::Zip, {}, "php.exe", "/downloads/releases/archives/php-7.0.33-nts-Win32-VC14-x64.zip"},
        {W, K::Php, "5.6.40", A::Zip, {}, "php.exe", "/downloads/releases/archives/php-5.6.40-nts-Win32-VC11-x64.zip"},
        {W, K::MariaDb, "11.8.8", A::Zip, "mariadb-11.8.8-winx64/", "bin/mariadbd.exe",
         "/mariadb-11.8.8/winx64-packages/mariadb-11.8.8-winx64.zip"},
        {W, K::Nginx, "1.30.2", A::Zip, "nginx-1.30.2/", "nginx.exe", "/download/nginx-1.30.2.zip"},
        {W, K::WpCli, "2.12.0", A::Phar, {}, "wp-cli.phar", "/gh-pages/phar/wp-cli.phar"},
        {W, K::Mailpit, "1.28.0", A::Zip, {}, "mailpit.exe", "/v1.28.0/mailpit-windows-amd64.zip"},
        {W, K::Adminer, "5.4.2", A::PhpFile, {}, "adminer.php", "/v5.4.2/adminer-5.4.2.php"},
        {L, K::Php, "8.5.5", A::TarGz, {}, "php", "/static-php-cli/bulk/php-8.5.5-cli-linux-x86_64.tar.gz"},
        {L, K::MariaDb, "11.8.8", A::TarGz, "mariadb-11.8.8-linux-systemd-x86_64/", "bin/mariadbd",
         "/mariadb-11.8.8/bintar-linux-systemd-x86_64/mariadb-11.8.8-linux-systemd-x86_64.tar.gz"},
        {L, K::Nginx, "1.30.4", A::Executable, {}, "nginx", "/nginx-binaries/nginx-1.30.4-x86_64-linux"},
        {L, K::WpCli, "2.12.0", A::Phar, {}, "wp-cli.phar", "/gh-pages/phar/wp-cli.phar"},
        {L, K::Mailpit, "1.28.0", A::TarGz, {}, "mailpit", "/v1.28.0/mailpit-linux-amd64.tar.gz"},
        {L, K::Adminer, "5.4.2", A::PhpFile, {}, "adminer.php", "/v5.4.2/adminer-5.4.2.php"},
    };
    const RuntimeCatalog catalog("/data");
    EXPECT_EQ(catalog.runtimes_dir(), std::filesystem::path("/data/runtimes"));
    // This has to stop the test on a mismatch, because the loop indexes the catalogue by the
    // length of this table and would read past the end of a shorter one.
    ASSERT_EQ(catalog.entries().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& e = catalog.entries()[i];
        const auto& r = rows[i];
        // Failures are reported counting from 1, while the indexes in the checks after the loop
        // count from 0.
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(e.platform, r.platform);
        EXPECT_EQ(e.kind, r.kind);
        EXPECT_EQ(e.version, r.version);
        EXPECT_EQ(e.archive, r.archive);
        EXPECT_EQ(e.archive_root, r.root);
        EXPECT_EQ(e.exe, r.exe);
        // No pinned row carries a checksum, so code that uses these rows has to cope with an empty
        // one.
        EXPECT_TRUE(e.checksum.empty());
        EXPECT_TRUE(e.url.starts_with("https://")) << e.url;
        EXPECT_TRUE(e.url.ends_with(r.url_tail)) << e.url;
    }
    // The same WP-CLI and Adminer files on both platforms.
    EXPECT_EQ(catalog.entries()[11].url, catalog.entries()[17].url);
    // Indexes 13 and 19 are the last rows of the Windows and Linux groups.
    EXPECT_EQ(catalog.entries()[13].url, catalog.entries()[19].url);
}

// A lookup has to match kind, version text and platform together; there is no nearest version and
// no fallback to another platform.
TEST_F(PinnedCatalog, LookupComparesBytesAndPlatform) {
    const RuntimeCatalog catalog("/data");
    auto row = catalog.lookup(RuntimeKind::Php, "8.3.30", Platform::WindowsX64);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, catalog.entries()[2]);
    // The trailing space alone makes the lookup fail: the version is compared as text, neither
    // trimmed nor parsed.
    EXPECT_FALSE(catalog.lookup(RuntimeKind::Php, "8.3.30 ", Platform::WindowsX64));
    EXPECT_FALSE(catalog.lookup(RuntimeKind::Php, "8.3.30", Platform::WindowsX86));
    // 1.30.4 is pinned for Linux only, as the Windows row has 1.30.2. The next line shows that no
    // template fills the gap for nginx either.
    EXPECT_FALSE(catalog.lookup(RuntimeKind::Nginx, "1.30.4", Platform::WindowsX64));
    EXPECT_FALSE(runtime_source(RuntimeKind::Nginx, "1.30.4", Platform::WindowsX64));
}

TEST_F(PinnedCatalog, TemplatesBuildAddressesForUnpinnedVersions) {
    struct Case {
        RuntimeKind kind;
        const char* version;
        Platform platform;
        std::optional<std::string> url_tail;  // none: no template
        // These defaults let a row without a template stop after the nullopt; the loop moves on
        // before it reads them.
        ArchiveKind archive = ArchiveKind::Zip;
        std::optional<std::string> root = std::nullopt;
        std::string exe = {};
    };
    using K = RuntimeKind;
    const Platform W64 = Platform::WindowsX64, W86 = Platform::WindowsX86, L = Platform::LinuxX64;
    // PHP on Windows splits at version 8. From 8 on there is only the x64 build, so 8.2.28 for x86
    // has none. Below 8 the version picks the compiler tag: 7.4 gets vs16, 7.2 gets VC15, 7.0 and
    // the unlisted 7.5 get VC14, and anything lower gets VC11. The text "latest" has no numeric
    // part, ranks as 0 and so lands on VC11 too.
    const Case cases[] = {
        {K::Php, "8.2.28", W64, "/static-php-cli/windows/spc-max/php-8.2.28-cli-win.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "8.2.28", W86, std::nullopt},
        {K::Php, "7.4.30", W86, "/downloads/releases/archives/php-7.4.30-nts-Win32-vs16-x86.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "7.2.1", W86, "/downloads/releases/archives/php-7.2.1-nts-Win32-VC15-x86.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "7.0.10", W86, "/downloads/releases/archives/php-7.0.10-nts-Win32-VC14-x86.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "7.5.0", W86, "/downloads/releases/archives/php-7.5.0-nts-Win32-VC14-x86.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "6.0.0", W86, "/downloads/releases/archives/php-6.0.0-nts-Win32-VC11-x86.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "5.6.39", W64, "/downloads/releases/archives/php-5.6.39-nts-Win32-VC11-x64.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "latest", W64, "/downloads/releases/archives/php-latest-nts-Win32-VC11-x64.zip", ArchiveKind::Zip, {}, "php.exe"},
        {K::Php, "8.4.1", L, "/static-php-cli/bulk/php-8.4.1-cli-linux-x86_64.tar.gz", ArchiveKind::TarGz, {}, "php"},
        {K::Php, "7.4.33", L, std::nullopt},
        {K::MariaDb, "11.4.5", W64, "/mariadb-11.4.5/winx64-packages/mariadb-11.4.5-winx64.zip", ArchiveKind::Zip,
         "mariadb-11.4.5-winx64/", "bin/mariadbd.exe"},
        {K::MariaDb, "10.1.48", W86, "/mariadb-10.1.48/win32-packages/mariadb-10.1.48-win32.zip", ArchiveKind::Zip,
         "mariadb-10.1.48-win32/", "bin/mysqld.exe"},
        {K::MariaDb, "11.4.5", L, "/mariadb-11.4.5/bintar-linux-systemd-x86_64/mariadb-11.4.5-linux-systemd-x86_64.tar.gz",
         ArchiveKind::TarGz, "mariadb-11.4.5-linux-systemd-x86_64/", "bin/mariadbd"},
        {K::MySql, "8.0.36", W64, "/archives/mysql-8.0/mysql-8.0.36-winx64.zip", ArchiveKind::Zip, "mysql-8.0.36-winx64/",
         "bin/mysqld.exe"},
        {K::MySql, "5.7.44", W86, "/archives/mysql-5.7/mysql-5.7.44-win32.zip", ArchiveKind::Zip, "mysql-5.7.44-win32/",
         "bin/mysqld.exe"},
        {K::MySql, "8.4.3", L, "/archives/mysql-8.4/mysql-8.4.3-linux-glibc2.17-x86_64-minimal.tar.xz", ArchiveKind::TarXz,
         "mysql-8.4.3-linux-glibc2.17-x86_64-minimal/", "bin/mysqld"},
        {K::MySql, "8", W64, std::nullopt},
        {K::Php, "8.3.1", Platform::MacArm64, std::nullopt},
        {K::MariaDb, "11.4.5", Platform::MacX64, std::nullopt},
        {K::Nginx, "1.27.0", L, std::nullopt},
        {K::Apache, "2.4.18", L, std::nullopt},
        {K::WpCli, "2.12.0", W64, std::nullopt},
        {K::Mailpit, "1.28.0", L, std::nullopt},
        {K::Adminer, "5.4.2", L, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + c.version + " " + std::string(platform_text(c.platform)));
        auto entry = runtime_source(c.kind, c.version, c.platform);
        // Checked first and fatally, so the lines after the skip may read both optionals: if one
        // holds a value, so does the other.
        ASSERT_EQ(entry.has_value(), c.url_tail.has_value());
        if (!entry) continue;
        EXPECT_TRUE(entry->url.starts_with("https://"));
        EXPECT_TRUE(entry->url.ends_with(*c.url_tail)) << entry->url;
        // The version comes back exactly as it was asked for, even when it is no number, as with
        // "latest".
        EXPECT_EQ(entry->version, c.version);
        EXPECT_EQ(entry->kind, c.kind);
        EXPECT_EQ(entry->platform, c.platform);
        EXPECT_EQ(entry->archive, c.archive);
        EXPECT_EQ(entry->archive_root, c.root);
        EXPECT_EQ(entry->exe, c.exe);
        EXPECT_TRUE(entry->checksum.empty());
    }
}

}  // namespace
}  // namespace fennox::runtime
