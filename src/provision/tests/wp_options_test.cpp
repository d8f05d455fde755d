// The WP-CLI edits of a site's recorded address, with the recording WP-CLI stand-in: the command
// words fennox sends, and a failure filed under the Config step with WP-CLI's own output.
#include <gmock/gmock.h>

#include "provision/wp_options.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;
using Words = std::vector<std::string>;

namespace {

class UrlEdits : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PHP(); }

    WpInstallParams params() const {
        WpInstallParams p;
        p.site_name = "blog";
        p.url = "https://shop.test";
        p.root = dir_.path();
        return p;
    }

    TempDir dir_;
};

TEST_F(UrlEdits, SearchReplaceSendsTheAddressesAsSingleWords) {
    FakeWpCli fake(dir_.path());
    auto env = plain_env(fake.phar());
    const auto p = params();
    ASSERT_TRUE(search_replace_url(env, p, WpCliTarget::of(env, p), "http://blog.local", "https://shop.test"));
    ASSERT_TRUE(update_site_url_options(env, p, WpCliTarget::of(env, p)));
    EXPECT_EQ(fake.words(), (std::vector<Words>{{"search-replace", "http://blog.local", "https://shop.test"},
                                                {"option", "update", "home", "https://shop.test"},
                                                {"option", "update", "siteurl", "https://shop.test"}}));
    const auto argv = fake.calls().front()["argv"].get<Words>();
    for (const char* flag : {"--all-tables-with-prefix", "--precise", "--skip-columns=guid"}) {
        EXPECT_THAT(argv, ::testing::Contains(flag));
    }
}

TEST_F(UrlEdits, AFailureIsAConfigStepWithWpClisOutputAndStopsTheRest) {
    FakeWpCli fake(dir_.path(), "if ($words[0] === 'search-replace' || $words[2] === 'home') { echo 'Error: no tables'; exit(3); }");
    auto env = plain_env(fake.phar());
    const auto p = params();
    auto replaced = search_replace_url(env, p, WpCliTarget::of(env, p), "http://blog.local", "https://shop.test");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "wp-cli step Config failed (exit 3): Error: no tables");
    auto updated = update_site_url_options(env, p, WpCliTarget::of(env, p));
    ASSERT_FALSE(updated);
    // The siteurl run is not made after home failed.
    EXPECT_EQ(fake.words().size(), 2u);
}

}  // namespace
