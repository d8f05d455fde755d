// The WP-CLI edits of a site's recorded address, with the recording WP-CLI stand-in: the command
// words fennox sends, what its link rewrites do to the site's texts, and a failure filed under the
// Config step with WP-CLI's own output.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>

#include "provision/wp_options.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;
using Words = std::vector<std::string>;

namespace {

class UrlEdits : public ::testing::Test {
protected:
    // A skip or a fatal failure in SetUp keeps the test body from running, so no test here needs
    // its own check for PHP.
    void SetUp() override { REQUIRE_PHP(); }

    WpInstallParams params() const {
        WpInstallParams p;
        // The url is what update_site_url_options is expected to write, and root is the folder the
        // fake command works in.
        p.site_name = "blog";
        p.url = "https://shop.test";
        p.root = dir_.path();
        return p;
    }

    TempDir dir_;
};

// A rewrite is one regex search-replace; with columns, WP-CLI looks only at those, and an empty
// list of columns runs nothing.
TEST_F(UrlEdits, ARewriteIsARegexSearchReplaceOfTheColumnsGiven) {
    FakeWpCli fake(dir_.path());
    auto env = plain_env(fake.phar());
    const auto p = params();
    // One rewrite of the list is enough here, since the test checks how a rewrite is passed on and
    // not what it matches.
    const auto rewrite = site_link_rewrites("blog.local", "shop.test", true).front();
    const std::vector<std::string> columns{"post_content", "option_value"};
    // The same rewrite is sent with two columns, with no list and with an empty list. The first
    // two each make a run and the third makes none but still succeeds, since no column can hold a
    // link.
    ASSERT_TRUE(rewrite_site_links(env, p, WpCliTarget::of(env, p), rewrite, columns));
    ASSERT_TRUE(rewrite_site_links(env, p, WpCliTarget::of(env, p), rewrite, std::nullopt));
    ASSERT_TRUE(rewrite_site_links(env, p, WpCliTarget::of(env, p), rewrite, std::vector<std::string>{}));
    ASSERT_TRUE(update_site_url_options(env, p, WpCliTarget::of(env, p)));
    // Five runs would mean that the empty list was sent after all: the four expected are two
    // rewrites, then home, then siteurl. The pattern and replacement must arrive unchanged as
    // single arguments.
    EXPECT_EQ(fake.words(), (std::vector<Words>{{"search-replace", rewrite.pattern, rewrite.replacement},
                                                {"search-replace", rewrite.pattern, rewrite.replacement},
                                                {"option", "update", "home", "https://shop.test"},
                                                {"option", "update", "siteurl", "https://shop.test"}}));
    // Runs 0 and 1 are the two rewrites. Their options are looked up in the raw argv because
    // words() drops whatever begins with "--".
    for (std::size_t i = 0; i < 2; ++i) {
        const auto argv = fake.calls()[i]["argv"].get<Words>();
        // The guid column is left out because WordPress uses it as a lasting identifier of a post,
        // which must not follow the address.
        for (const char* flag : {"--regex", "--all-tables-with-prefix", "--precise", "--skip-columns=guid"}) {
            EXPECT_THAT(argv, ::testing::Contains(flag));
        }
    }
    // The columns are joined by commas in the order given.
    EXPECT_THAT(fake.calls()[0]["argv"].get<Words>(), ::testing::Contains("--include-columns=post_content,option_value"));
    // No list means no restriction, so the option must be missing altogether; an empty
    // --include-columns= would fail this check too.
    EXPECT_THAT(fake.calls()[1]["argv"].get<Words>(),
                ::testing::Not(::testing::Contains(::testing::StartsWith("--include-columns"))));
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What the rewrites of an address change do to texts in the site's tables, applied as WP-CLI's
// `search-replace --regex` applies them: each pattern wrapped in chr(1) and given to preg_replace,
// in order. Only links whose host ends right after the old domain are the site's own; scheme and
// host are compared without letter case, and links with JSON's escaped slashes count too. Whatever
// a rewrite changes holds one of its needles, so the columns it skips have nothing for it.
TEST_F(UrlEdits, OnlyTheSitesOwnLinksFollowItsAddress) {
    // A case gives the old domain, the scheme the site ends up with, and one text before and
    // after. The new domain is bb.test in all of them.
    struct Case {
        const char* what;
        const char* old_domain;
        bool https;  // the site's scheme after the change
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"own link", "aa.local", false, "<a href=\"http://aa.local/x\">", "<a href=\"http://bb.test/x\">"},
        {"own link, host alone", "aa.local", false, "see http://aa.local", "see http://bb.test"},
        {"own link with port, query, fragment", "aa.local", false,
         "http://aa.local:8080/ http://aa.local?p=1 http://aa.local#top 'http://aa.local'",
         "http://bb.test:8080/ http://bb.test?p=1 http://bb.test#top 'http://bb.test'"},
        {"own link ending a sentence", "aa.local", false, "Go to http://aa.local. Then", "Go to http://bb.test. Then"},
        {"longer host", "aa.local", false, "http://aa.local.other/x http://aa.local-2/y",
         "http://aa.local.other/x http://aa.local-2/y"},
        {"host prefix", "aa.local", false, "http://aa.localhost/y", "http://aa.localhost/y"},
        {"host with the domain as its end", "aa.local", false, "http://xaa.local/ http://sub.aa.local/",
         "http://xaa.local/ http://sub.aa.local/"},
        {"another site whose name begins with it", "a.test", true, "https://a.test.local/z https://a.test/z",
         "https://a.test.local/z https://bb.test/z"},
        {"other scheme, moved and given the site's", "aa.local", true, "http://aa.local/a https://aa.local/b",
         "https://bb.test/a https://bb.test/b"},
        {"the new domain under the other scheme", "bb.test", false, "https://bb.test/p https://bb.test.x/p",
         "http://bb.test/p https://bb.test.x/p"},
        {"the new domain under the site's scheme stays", "bb.test", true, "https://bb.test/p //bb.test/q",
         "https://bb.test/p //bb.test/q"},
        {"protocol-relative", "aa.local", true, "src=\"//aa.local/img.png\" //aa.localhost/",
         "src=\"//bb.test/img.png\" //aa.localhost/"},
        {"another scheme keeps its own", "aa.local", true, "ftp://aa.local/f", "ftp://bb.test/f"},
        {"dots of the domain are no wildcards", "aa.local", false, "http://aaxlocal/", "http://aaxlocal/"},
        {"letter case of scheme and host, the path kept", "aa.local", true,
         "HTTP://AA.Local/Path?Q=1 Https://aa.LOCAL HTTP://AA.LOCALHOST/x",
         "https://bb.test/Path?Q=1 https://bb.test HTTP://AA.LOCALHOST/x"},
        {"letter case of the new domain under the other scheme", "bb.test", true, "HTTP://BB.Test/P",
         "https://bb.test/P"},
        {"letter case, protocol-relative", "aa.local", false, "//AA.LOCAL/i", "//bb.test/i"},
        {"JSON-escaped", "aa.local", true,
         R"({"url":"http:\/\/aa.local\/wp-content\/a.png","home":"http:\/\/aa.local"})",
         R"({"url":"https:\/\/bb.test\/wp-content\/a.png","home":"https:\/\/bb.test"})"},
        {"JSON-escaped, the host must end", "aa.local", true,
         R"("http:\/\/aa.localhost\/x" "http:\/\/aa.local.other\/y" "http:\/\/aa.local-2")",
         R"("http:\/\/aa.localhost\/x" "http:\/\/aa.local.other\/y" "http:\/\/aa.local-2")"},
        {"JSON-escaped, letter case", "aa.local", false, R"("HTTPS:\/\/AA.LOCAL\/X")", R"("http:\/\/bb.test\/X")"},
        {"JSON-escaped, protocol-relative", "aa.local", true, R"("\/\/aa.local\/i")", R"("\/\/bb.test\/i")"},
        {"JSON-escaped, new domain under the other scheme", "bb.test", false, R"("https:\/\/bb.test\/p")",
         R"("http:\/\/bb.test\/p")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        // The text is wrapped in an array of one so that the file holds a list of rows like a
        // table column, and its quotes and backslashes survive the trip between C++ and PHP.
        write_file(root.path() / "texts.json", nlohmann::json::array({c.text}).dump());
        // The fake does the replacement with PHP's own regex engine, so the patterns are tested in
        // the dialect WP-CLI uses. The chr(1) delimiter lets a pattern hold slashes without
        // escaping them. The texts file is rewritten on each run, so a later rewrite works on the
        // result of the earlier ones.
        FakeWpCli fake(root.path(),
                       "if ($words[0] === 'search-replace') {"
                       " $t = json_decode(file_get_contents('texts.json'), true);"
                       " foreach ($t as $k => $v) $t[$k] = preg_replace(chr(1) . $words[1] . chr(1), $words[2], $v);"
                       " file_put_contents('texts.json', json_encode($t)); }");
        auto env = plain_env(fake.phar());
        auto p = params();
        // The fake opens texts.json by a relative name, so the run has to happen in this folder
        // and not in the fixture's.
        p.root = root.path();
        // Reads the file anew at each call, since another process changes it between calls.
        auto text = [&] { return nlohmann::json::parse(read_file(root.path() / "texts.json")).at(0).get<std::string>(); };
        for (const auto& rewrite : site_link_rewrites(c.old_domain, "bb.test", c.https)) {
            // Kept from before the run, because the needles have to be found in the text as it was
            // and not in the result.
            const std::string before = text();
            ASSERT_TRUE(rewrite_site_links(env, p, WpCliTarget::of(env, p), rewrite, std::nullopt));
            // A rewrite that changes nothing may hold needles or not; the rule binds only those
            // that change a text.
            if (text() == before) continue;
            EXPECT_TRUE(std::ranges::any_of(rewrite.needles, [&](const std::string& needle) {
                return lower(before).find(needle) != std::string::npos;
            })) << rewrite.pattern << " changed a text that holds none of its needles: " << before;
        }
        // Checked only after the last rewrite, so the states in between are free to differ.
        EXPECT_EQ(text(), c.want);
    }
}

TEST_F(UrlEdits, AFailureIsAConfigStepWithWpClisOutputAndStopsTheRest) {
    // A rewrite fails on the first condition. For "option update home" the word at index 2 is
    // home, so that run fails as well, while a siteurl run would exit 0 and go unnoticed but for
    // the count of calls at the end.
    FakeWpCli fake(dir_.path(), "if ($words[0] === 'search-replace' || $words[2] === 'home') { echo 'Error: no tables'; exit(3); }");
    auto env = plain_env(fake.phar());
    const auto p = params();
    auto replaced = rewrite_site_links(env, p, WpCliTarget::of(env, p),
                                       site_link_rewrites("blog.local", "shop.test", true).front(), std::nullopt);
    ASSERT_FALSE(replaced);
    // Both parts come from the fake: the 3 is its exit status, and the text after the colon is
    // what it echoed to standard output.
    EXPECT_EQ(replaced.error().message(), "wp-cli step Config failed (exit 3): Error: no tables");
    // Reuses the same fake, so its log already holds the failed rewrite, and the failed home
    // update makes two.
    auto updated = update_site_url_options(env, p, WpCliTarget::of(env, p));
    ASSERT_FALSE(updated);
    // The siteurl run is not made after home failed.
    EXPECT_EQ(fake.words().size(), 2u);
}

}  // namespace
