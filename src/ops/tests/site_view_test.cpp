/*
 * Checks what a site's view shows: the fields and URLs built from a stored record, and the
 * WordPress version read from the site's files. The version is tested in two layers, first the
 * parser on plain text, then the lookup that finds version.php below an app folder. Both answer
 * with a dash when no version can be told, and the view built from a record alone carries that
 * same dash.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/temp_dir.hpp"
#include "ops/site/wp_version.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {
namespace {

const std::string dash = "\u2014";

// Ports 10000 and 20000 are set so that the tests show they stay out of the URLs. The two
// timestamps differ by a month, so a mix-up of created and updated would fail the comparison.
Site stored_site(bool https) {
    Site site;
    site.id = 7;
    site.name = "blog";
    site.domain = "blog.local";
    site.path = "/data/sites/blog";
    site.php_version = "8.3.30";
    site.web_server = "apache";
    site.db_engine = "mysql";
    site.db_version = "8.4.5";
    site.db_name = "wp_blog";
    site.http_port = 10000;
    site.https_port = 20000;
    site.https = https;
    site.status = SiteStatus::Starting;
    site.xdebug_enabled = true;
    site.created_at = "2026-01-02T03:04:05Z";
    site.updated_at = "2026-02-02T03:04:05Z";
    return site;
}

TEST(SiteView, FromSiteCopiesTheRecordAndBuildsTheUrls) {
    const auto plain = SiteView::from_site(stored_site(false));
    // The values are positional and must follow the member order of SiteView. The dash stands
    // where the record has nothing to offer; false and true are https and xdebug.
    EXPECT_EQ(plain, (SiteView{7, "blog", "blog.local", "http://blog.local", "http://blog.local/wp-admin", "8.3.30",
                               "apache", "mysql", "8.4.5", "starting", "2026-01-02T03:04:05Z", dash, false, true, {}}));
    const auto secure = SiteView::from_site(stored_site(true));
    EXPECT_EQ(secure.url, "https://blog.local");
    EXPECT_EQ(secure.admin_url, "https://blog.local/wp-admin");
    EXPECT_TRUE(secure.https);
    EXPECT_EQ(site_url(stored_site(true)), "https://blog.local");
}

TEST(InstalledWpVersion, ReadsTheFirstQuotedWpVersionLine) {
    struct Case {
        std::string text;
        std::string want;
    };
    // An empty quoted value is an answer of its own, "", and not the dash. In the last case the
    // bad byte comes after a good line, yet the result is still the dash: the text is judged as a
    // whole before a line counts.
    const std::vector<Case> cases = {
        {"<?php\n$wp_version = '6.8.2';\n$wp_db_version = 60421;\n", "6.8.2"},
        {"<?php\r\n$wp_version = '6.7.1';\r\n", "6.7.1"},
        // White space around the line goes, Unicode white space included.
        {"\t  $wp_version = '6.5';  \n", "6.5"},
        {"\u00a0\u3000$wp_version = '6.4';\u2028\n", "6.4"},
        // Lines without the two quotes are passed over; the next qualifying one answers.
        {"$wp_version = 6.8;\n$wp_version = \"6.8\";\n$wp_version = '6.6-RC1';\n", "6.6-RC1"},
        {"$wp_version = '';\n", ""},
        {"$wp_version = 'x\n", dash},
        // Too short to hold an assignment, or not at the start of the line.
        {"$wp_version\n", dash},
        {"// $wp_version = '1.0';\n", dash},
        {"$wp_versio = '1.0';\n", dash},
        {"", dash},
        // Text that is not UTF-8 is not read at all.
        {"$wp_version = '6.8';\n\xff\n", dash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wp_version_from_text(c.text), c.want);
    }
}

TEST(InstalledWpVersion, ReadsVersionPhpBelowTheAppFolder) {
    test_support::TempDir dir;
    EXPECT_EQ(installed_wp_version(dir / "missing"), dash);
    EXPECT_EQ(installed_wp_version(dir.path()), dash);  // no wp-includes yet
    std::filesystem::create_directories(dir / "wp-includes");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(dir / "wp-includes" / "version.php") << "<?php\n$wp_version = '6.8.2';\n";
    EXPECT_EQ(installed_wp_version(dir.path()), "6.8.2");
}

}  // namespace
}  // namespace fennox::ops
