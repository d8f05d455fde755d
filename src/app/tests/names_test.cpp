/*
 * Pins down which texts the name checks accept, with one table of text and expected answer for
 * each kind of name. Each table sits on the edges of its rule: the longest allowed length and one
 * more, separators at either end, and characters that mean something in a path or a config file.
 * Some tests also fix the exact error text.
 */
#include <gtest/gtest.h>

#include "app/names.hpp"

using namespace fennox::names;

namespace {
struct Case {
    std::string text;
    bool ok;
};
}  // namespace

TEST(Names, SiteNames) {
    // The limit is 63 characters, so 63 pass and 64 fail. A lone hyphen is a site name, though a
    // domain label may not begin or end with one. The last text is built with its length, because
    // a plain literal would stop at the zero byte and test just "a".
    const std::vector<Case> cases = {
        {"blog", true}, {"my-site-2", true}, {std::string(63, 'a'), true}, {"-", true},
        {"", false}, {std::string(64, 'a'), false}, {"Blog", false}, {"a.b", false}, {"..", false},
        {"a/b", false}, {"a b", false}, {"caf\xc3\xa9", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_site_name(c.text).has_value(), c.ok);
    }
    EXPECT_EQ(check_site_name("A").error(),
              "invalid site name 'A': use 1 to 63 characters of lower-case letters, digits and hyphens");
}

TEST(Names, Domains) {
    // The 63-character limit holds for each label. The last label decides whether a name reads as
    // an address: blog.1 and a.0x7f are refused, while 1.2.3.4.local passes because it ends in a
    // word, and a.0xg because g is no hex digit.
    const std::vector<Case> cases = {
        {"blog.local", true}, {"a.b.c", true}, {"x", true}, {"my-site.test", true},
        {std::string(63, 'a') + ".local", true}, {"", false}, {".local", false}, {"blog..local", false},
        {"blog.local.", false}, {"-blog.local", false}, {"blog-.local", false}, {"Blog.local", false},
        {"blog_1.local", false}, {std::string(64, 'a') + ".local", false}, {"blog.local\nlisten 80", false},
        {"blog local", false}, {"b;log.local", false},
        // IPv4 forms: no hosts line is read for them and TLS sends no server name.
        {"10.0.0.1", false}, {"127.1", false}, {"1", false}, {"blog.1", false}, {"a.0x7f", false},
        {"1.2.3.4.local", true}, {"123abc.test", true}, {"a.0xg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_domain(c.text).has_value(), c.ok);
        // A site recorded with an address-like domain before those were refused keeps it; the
        // label rule still holds.
        EXPECT_EQ(check_recorded_domain(c.text).has_value(), c.ok || reads_as_ip_address(c.text));
    }
    // The loop stops at 260 characters and the cut to 254 leaves "abcd" at the end. There is no
    // trailing dot and no label is longer than nine, so the total length is the one thing left to
    // refuse.
    std::string long_name;
    while (long_name.size() < 254) long_name += "abcdefghi.";
    long_name.resize(254);
    EXPECT_FALSE(check_domain(long_name).has_value());
    EXPECT_FALSE(check_recorded_domain(long_name).has_value());
    EXPECT_EQ(check_recorded_domain("../x").error(),
              "invalid domain '../x': use lower-case host name labels of letters, digits and hyphens, joined by dots");
    // Capitals and a closing dot are refused by check_domain, so typed input has to pass through
    // here first.
    EXPECT_EQ(normalize_domain("Blog.LOCAL."), "blog.local");
    // A host to connect to may be an address.
    EXPECT_TRUE(check_host("127.0.0.1"));
    EXPECT_TRUE(check_host("blog.local"));
    EXPECT_FALSE(check_host("127.0.0.1;"));
}

TEST(Names, Versions) {
    const std::vector<Case> cases = {
        {"8.3", true}, {"11.8.8", true}, {"7", true}, {"latest", true}, {"nightly", true},
        {"", false}, {".", false}, {"..", false}, {"8.", false}, {".8", false}, {"8..3", false},
        {"../etc", false}, {"8.3/x", false}, {"8.3\\x", false}, {"C:8", false}, {"Latest", false},
        {"8.3-rc1", false}, {" 8.3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_version(c.text).has_value(), c.ok);
        EXPECT_EQ(check_wordpress_version(c.text).has_value(), c.ok);
        // A version number: the same rule without the aliases.
        const bool alias = c.text == "latest" || c.text == "nightly";
        // For "latest" c.ok is true and alias is true, so the number check must fail; for "8.3"
        // both checks pass.
        EXPECT_EQ(check_version_number(c.text).has_value(), c.ok && !alias);
    }
    // The same rule; the examples are each kind's own.
    EXPECT_EQ(check_version("8.x").error(), "invalid version '8.x': use numbers separated by dots, such as 8.3 or 11.8.8");
    EXPECT_EQ(check_wordpress_version("6.x").error(),
              "invalid version '6.x': use numbers separated by dots, such as 6.8.2, or latest");
}

TEST(Names, DatabaseNames) {
    const std::vector<Case> cases = {
        {"wp_blog", true}, {"WP_1", true}, {std::string(64, 'x'), true}, {"", false},
        {std::string(65, 'x'), false}, {"wp-blog", false}, {"wp`; DROP", false}, {"wp.blog", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_db_name(c.text).has_value(), c.ok);
    }
}

TEST(Names, ThemeNames) {
    // The first character must be a letter or digit, so a name can't be taken for a command-line
    // option such as --exec=x.
    const std::vector<Case> cases = {
        {"twentytwentyfive", true}, {"My_Theme-2", true}, {"9lives", true}, {std::string(64, 'a'), true},
        {"", false}, {std::string(65, 'a'), false}, {"-x", false}, {"--exec=x", false}, {"_x", false},
        {"a b", false}, {"a/b", false}, {"..", false}, {"th\u00e8me", false}, {"a;b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_theme_name(c.text).has_value(), c.ok);
    }
}

TEST(Names, ConfigPaths) {
    // The path must be absolute. Spaces are fine, but quotes, line breaks and characters with a
    // meaning in config syntax are not.
    const std::vector<Case> cases = {
        {"/home/ann/.local/share/fennox/sites/blog", true}, {"/tmp/with space", true},
        {"relative/path", false}, {"", false}, {"/a\nb", false}, {"/a\"b", false}, {"/a;b", false},
        {"/a{b", false}, {"/a$b", false}, {"/a#b", false}, {"/a'b", false}, {"/a\\b", false}, {"/a`b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_config_path(c.text).has_value(), c.ok);
    }
}
