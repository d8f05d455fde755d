#include <gtest/gtest.h>

#include "runtime/version_pages.hpp"

using namespace fennox::runtime::versions;
using List = std::vector<std::string>;

TEST(VersionPages, WindowsPhpListing) {
    // Compiler tags vary; thread-safe, debug, devel and other-architecture files give nothing.
    const std::string page = R"(<a href="/downloads/releases/archives/php-7.4.33-nts-Win32-vs16-x64.zip">
<a href="php-7.4.33-Win32-vs16-x64.zip">php-7.4.33-Win32-vs16-x64.zip</a>
<a href="php-7.3.33-nts-Win32-VC15-x64.zip">php-7.3.33-nts-Win32-VC15-x64.zip</a>
<a href="php-7.2.34-nts-Win32-VC15-x86.zip">x86</a>
<a href="php-debug-pack-7.1.33-nts-Win32-VC14-x64.zip">debug</a>
<a href="php-devel-pack-7.0.33-nts-Win32-VC14-x64.zip">devel</a>
<a href="php-5.6.40-nts-Win32-VC11-x64.zip">php-5.6.40-nts-Win32-VC11-x64.zip</a>
<a href="php-8.0.0RC1-nts-Win32-vs16-x64.zip">rc</a>
<a href="php-100.1000.10000-nts-Win32-vs16-x64.zip">fourteen bytes</a>
<a href="php-8.1-nts-Win32-vs16-x64.zip">two parts</a>
<a href="php-8.2.1-nts-Win32-vs16-x64.zip.sha256">checksum file</a>)";
    EXPECT_EQ(parse_php_windows_index(page, "-x64.zip"),
              (List{"7.4.33", "7.3.33", "5.6.40", "8.2.1"}));
    EXPECT_EQ(parse_php_windows_index(page, "-x86.zip"), (List{"7.2.34"}));
    EXPECT_TRUE(parse_php_windows_index("no releases here", "-x64.zip").empty());
}

TEST(VersionPages, LinuxStaticPhpListing) {
    const std::string page = R"(php-8.4.20-cli-linux-x86_64.tar.gz php-8.4.20-fpm-linux-x86_64.tar.gz
php-8.3.30-cli-linux-aarch64.tar.gz php-8.3.30-cli-linux-x86_64.tar.gz php-8.4.20-cli-linux-x86_64.tar.gz
php-8.5-cli-linux-x86_64.tar.gz)";
    // The fpm build's candidate runs up to the next cli file and is refused for its length.
    EXPECT_EQ(parse_php_linux_index(page), (List{"8.4.20", "8.3.30"}));
}

TEST(VersionPages, MySqlArchivePieces) {
    const std::string page =
        R"(<option value="8.0.36">8.0.36</option><option value="5.7.44">5.7.44</option>)"
        R"(<option value="8.0">8.0</option><option value="5.7.44.1">x</option><option value="8.0.36a">y</option>)"
        R"(8.0.35 outside "8.0.36")";
    // Text outside quotes counts only as a whole piece, so "8.0.35" inside a longer run is not taken.
    EXPECT_EQ(parse_mysql_archives(page), (List{"8.0.36", "5.7.44"}));
    EXPECT_EQ(parse_mysql_archives("1.2.3"), (List{"1.2.3"}));  // a page that is one bare piece
}

TEST(VersionPages, MariaDbListing) {
    const std::string page = R"(<a href="mariadb-11.8.8/">mariadb-11.8.8/</a>
<a href="mariadb-10.4.34/">mariadb-10.4.34/</a> <a href="mariadb-galera-10.0.1/">galera</a>
<a href="mariadb-11.8/">series</a> <a href="mariadb-connector-c-3.3.8/">connector</a>)";
    EXPECT_EQ(parse_mariadb_listing(page), (List{"11.8.8", "10.4.34"}));
    EXPECT_TRUE(parse_mariadb_listing("mariadb-11.8.8 without slash").empty());
}

TEST(VersionPages, WordPressStableCheck) {
    EXPECT_EQ(parse_wordpress_versions(R"({"6.8":"outdated","6.8.2":"latest","6.8.1":"insecure"})"),
              (List{"6.8.2", "6.8.1", "6.8"}));
    // Four-part versions sort by their fourth number; a status word never passes; repeats drop.
    EXPECT_EQ(parse_wordpress_versions(R"({"3.7.1.2":"x","3.7.1.10":"x","3.7.1":"x","3.7.1":"y","7":"x"})"),
              (List{"3.7.1.10", "3.7.1.2", "3.7.1"}));
    // Numeric, not textual order.
    EXPECT_EQ(parse_wordpress_versions(R"(["4.9.10","4.9.9","10.0"])"), (List{"10.0", "4.9.10", "4.9.9"}));
    EXPECT_TRUE(parse_wordpress_versions("not json at all").empty());
}

TEST(VersionPages, ThreePartCandidates) {
    for (const char* ok : {"8.0.36", "5.7.44", "1.2.3", "..5", "123456.78.90"}) EXPECT_TRUE(is_three_part_candidate(ok)) << ok;
    for (const char* bad : {"8.0", "5.7.44.1", "8.0.36a", "", "1234567.89.01", "-1.2.3"})
        EXPECT_FALSE(is_three_part_candidate(bad)) << bad;
}
