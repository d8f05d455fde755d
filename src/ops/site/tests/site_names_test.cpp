/*
 * Checks the rules that turn typed text into site names and domains, mostly through tables of
 * input and expected result. slugify maps any text and may return an empty slug; site_slug adds
 * the refusals for empty and overlong ones. site_named finds a site from typed text,
 * normalize_domain gives a cleaned domain or the first problem, and the hsts functions cover
 * domains that browsers force to HTTPS. The tests need no files and no context.
 */
#include <gtest/gtest.h>

#include <string>

#include "ops/site/site_names.hpp"

using namespace fennox;
using namespace fennox::ops;

namespace {

TEST(Slugify, MapsTypedNamesToSlugs) {
    struct Case {
        std::string name;
        std::string slug;
    };
    // Other characters than ASCII letters and digits each turn into one "-", and then the ends are
    // stripped: "  Foo__Bar!! " becomes "--foo--bar---" and then "foo--bar". The literal with \xff
    // is split in two because a hex escape takes in every hex digit that follows, and "b" is one.
    const Case cases[] = {
        {"My Blog", "my-blog"},
        {"  Foo__Bar!! ", "foo--bar"},  // runs of "-" are kept
        {"Café", "caf"},
        {"\u0130stanbul", "i-stanbul"},  // dotted capital I lower-cases to two characters
        {"\u212Aelvin", "kelvin"},       // the Kelvin sign lower-cases to an ASCII k
        {"\u00a0Shop\u3000", "shop"},    // Unicode white space at the ends
        {"ÄÖÜ", ""},
        {"", ""},
        {"...", ""},
        {"a\xff" "b", "a-b"},  // a broken byte is one character
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.name), c.slug) << c.name;
}

// A name is found as typed, or as create turns it into a site name; the exact name wins.
TEST(SiteNamed, FindsTheSiteByItsNameOrTheSlugOfWhatWasTyped) {
    // Ids start at 1, which leaves 0 free to mean "no site" in the table below.
    std::vector<Site> sites(3);
    sites[0].id = 1;
    sites[0].name = "my-blog";
    sites[1].id = 2;
    sites[1].name = "blog2";
    sites[2].id = 3;
    sites[2].name = "a--b";
    // "A  B" has two spaces, so its slug is "a--b" and finds site 3. "my blog 2" becomes
    // "my-blog-2", which is neither "my-blog" nor "blog2", and "blog" shows that a partial name
    // does not match.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"my-blog", 1}, {"My Blog", 1}, {"  MY_BLOG! ", 1}, {"BLOG2", 2}, {"Blog2", 2},
        {"a--b", 3},    {"A  B", 3},    {"blog", 0},        {"", 0},      {"my blog 2", 0},
    };
    for (const auto& [typed, id] : cases) {
        SCOPED_TRACE(typed);
        // The result is null when nothing matches, so it is checked before the id is read.
        const Site* site = site_named(sites, typed);
        EXPECT_EQ(site ? site->id : 0, id);
    }
}

TEST(SiteSlug, RefusesEmptyAndOverlongSlugs) {
    EXPECT_EQ(site_slug(" !! ").error(), AppError::validation("invalid site name"));
    EXPECT_EQ(site_slug("").error().message(), "validation: invalid site name");
    const std::string longest(63, 'a');
    // The limit applies to the slug and not to what was typed: these are 64 characters, but the
    // "!" turns into a "-" that is stripped from the end, which leaves 63.
    EXPECT_EQ(site_slug(longest + "!").value(), longest);
    auto too_long = site_slug(longest + "b");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind(), AppError::Kind::Validation);
    EXPECT_EQ(too_long.error().text(), "invalid site name '" + longest +
                                           "b': the name becomes this slug of 64 characters, and a site name has at most 63");
    // A typed name in capitals: the message speaks of the slug, which is already lower case.
    auto shouted = site_slug(std::string(70, 'A'));
    ASSERT_FALSE(shouted);
    EXPECT_EQ(shouted.error().text().find("lower-case"), std::string::npos) << shouted.error().text();
    // The quoted name is the slug, so 70 typed capitals come back as 70 small letters.
    EXPECT_NE(shouted.error().text().find("'" + std::string(70, 'a') + "'"), std::string::npos);
}

TEST(NormalizeDomain, NormalisesOrNamesTheFirstProblem) {
    struct Case {
        std::string text;
        std::string result;  // the domain, or the validation message
        bool ok;
    };
    const std::string part63(63, 'x');
    // Three parts of 63, three dots and a last part of 61 make 189 + 3 + 61 = 253, the longest
    // domain accepted. One more "y" gives 254 while its last part, at 62, is still short enough,
    // so that case can fail on the total length alone.
    const std::string d253 = part63 + "." + part63 + "." + part63 + "." + std::string(61, 'y');
    ASSERT_EQ(d253.size(), 253u);
    // The order of the checks shows in the inputs with two faults. White space and trailing dots
    // go first, so "..." counts as empty while ".a.b" keeps its empty part. A fault inside a part
    // is reported before a missing extension, as "-blog" shows, and a part that is too long before
    // its leading hyphen. The number rule looks at the last part after lower-casing, hexadecimal
    // included: "0x7f" is refused, but "0x7g" is no number.
    const Case cases[] = {
        {"Shop.Example.TEST.. ", "shop.example.test", true},
        {"\tblog.local\n", "blog.local", true},
        {d253, d253, true},
        {d253 + "y", "that domain is too long", false},
        {"  ", "enter a domain", false},
        {"...", "enter a domain", false},
        {"localhost", "localhost has no extension \u2014 try localhost.local", false},
        // No suggestion that would be refused in turn.
        {"bad domain", "\u201cbad domain\u201d may only contain letters, digits and hyphens", false},
        {"-blog", "\u201c-blog\u201d cannot start or end with a hyphen", false},
        {"a..b", "a domain cannot have an empty part between dots", false},
        {".a.b", "a domain cannot have an empty part between dots", false},
        {"-a.test", "\u201c-a\u201d cannot start or end with a hyphen", false},
        {"a-.test", "\u201ca-\u201d cannot start or end with a hyphen", false},
        {"caf\u00e9.test", "\u201ccaf\u00e9\u201d may only contain letters, digits and hyphens", false},
        {"CAF\u00c9.test", "\u201ccaf\u00e9\u201d may only contain letters, digits and hyphens", false},
        {"a_b.test", "\u201ca_b\u201d may only contain letters, digits and hyphens", false},
        {"-" + part63 + ".test", "\u201c-" + part63 + "\u201d is too long for one part of a domain", false},
        // Names that resolvers and browsers read as IPv4 addresses; a number elsewhere is fine.
        {"10.0.0.1", "10.0.0.1 would be read as an IP address, since its last part is a number \u2014 use a name "
                     "such as blog.local", false},
        {" 127.0.0.1. ", "127.0.0.1 would be read as an IP address, since its last part is a number \u2014 use a "
                         "name such as blog.local", false},
        {"127.1", "127.1 would be read as an IP address, since its last part is a number \u2014 use a name such as "
                  "blog.local", false},
        {"site.0x7F", "site.0x7f would be read as an IP address, since its last part is a number \u2014 use a name "
                      "such as blog.local", false},
        {"10.0.0.1.local", "10.0.0.1.local", true},
        {"1password.test", "1password.test", true},
        {"site.0x7g", "site.0x7g", true},
    };
    for (const auto& c : cases) {
        auto got = normalize_domain(c.text);
        if (c.ok) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, c.result);
        } else {
            ASSERT_FALSE(got) << c.text;
            // Comparing whole errors checks the kind as well as the text.
            EXPECT_EQ(got.error(), AppError::validation(c.result)) << c.text;
        }
    }
}

TEST(Hsts, TopLevelDomainsAndWarnings) {
    EXPECT_EQ(hsts_tld("blog.dev"), "dev");
    EXPECT_EQ(hsts_tld("x.y.page"), "page");
    // A bare top-level domain counts as its own last part.
    EXPECT_EQ(hsts_tld("new"), "new");
    EXPECT_FALSE(hsts_tld("blog.local"));
    // The last part must match whole and in lower case, so "develop" does not pass for "dev", and
    // a caller has to normalise the domain before asking.
    EXPECT_FALSE(hsts_tld("blog.develop"));
    EXPECT_FALSE(hsts_tld("blog.DEV"));

    Site site;
    site.https = false;
    // The first argument is the top-level domain without its dot, as hsts_tld returns it. A site
    // with HTTPS on still gets a text, but one that says it will load.
    EXPECT_EQ(hsts_warning("app", site),
              "browsers force HTTPS on .app domains, and this site is served over HTTP, so it will not load \u2014 "
              "turn HTTPS on for it, or use a .local or .test domain");
    site.https = true;
    EXPECT_EQ(hsts_warning("app", site),
              "browsers force HTTPS on .app domains \u2014 this site has HTTPS on, so it will load");
}

}  // namespace
