// The manifest of an exported site: its written form, the forms it is read in, and the name rule
// every value must pass before an import uses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ops/transfer/site_manifest.hpp"

namespace fennox::ops {
namespace {

using ::testing::HasSubstr;

// Values stand in member order, which is also the order of the written keys. Other tests copy this
// and change a member or two, so it must stay a manifest that check_site_manifest accepts.
SiteManifest blog() { return {"blog", "blog.local", "8.2.36", "nginx", "mariadb", "10.11.19", "blog", true}; }

TEST(SiteManifest, WrittenFormHasTheEightKeysInOrderAndNoFinalLineEnd) {
    EXPECT_EQ(write_site_manifest(blog()),
              "{\n"
              "  \"name\": \"blog\",\n"
              "  \"domain\": \"blog.local\",\n"
              "  \"php_version\": \"8.2.36\",\n"
              "  \"web_server\": \"nginx\",\n"
              "  \"db_engine\": \"mariadb\",\n"
              "  \"db_version\": \"10.11.19\",\n"
              "  \"db_name\": \"blog\",\n"
              "  \"https\": true\n"
              "}");
    // Texts are JSON strings: quotes and control characters are escaped, and it reads back.
    SiteManifest odd = blog();
    odd.db_name = "a\"b\\c\n";
    // The value holds a quote, a backslash and a line feed, so unescaped output would not read
    // back the same. An empty result compares unequal to odd, so a failed read fails the test
    // without being dereferenced.
    EXPECT_EQ(read_site_manifest(write_site_manifest(odd)), odd);
}

TEST(SiteManifest, ManifestOfARecord) {
    Site site;
    site.name = "shop";
    site.domain = "shop.test";
    site.php_version = "8.3.1";
    site.web_server = "apache";
    site.db_engine = "mysql";
    site.db_version = "8.4.3";
    site.db_name = "shop_db";
    site.https = false;
    // The eight values all differ, so two members swapped in manifest_of show up here. blog()
    // could not show a swap of name and db_name, as both are "blog".
    EXPECT_EQ(manifest_of(site), (SiteManifest{"shop", "shop.test", "8.3.1", "apache", "mysql", "8.4.3", "shop_db", false}));
}

TEST(SiteManifest, AcceptedForms) {
    const SiteManifest want = blog();
    // In the first text extra stands twice and holds a name of 3: a repeated unknown key passes,
    // unlike the repeated name in RefusedFormsSayWhy, and a nested key neither counts as a repeat
    // nor replaces the outer name.
    const char* accepted[] = {
        // Any key order, other keys skipped whatever their value, white space around.
        R"(  {"https": true, "db_name": "blog", "db_version": "10.11.19", "db_engine": "mariadb",
             "web_server": "nginx", "php_version": "8.2.36", "domain": "blog.local", "name": "blog",
             "extra": {"nested": [1, 2, {"name": 3}]}, "extra": null} )",
        // An array of eight values in table order.
        R"(["blog", "blog.local", "8.2.36", "nginx", "mariadb", "10.11.19", "blog", true])",
    };
    for (const char* text : accepted) {
        auto m = parse_site_manifest(text);
        ASSERT_TRUE(m) << text << ": " << m.error();
        EXPECT_EQ(*m, want);
    }
}

TEST(SiteManifest, RefusedFormsSayWhy) {
    // A text with only name lacks seven keys, and the message names domain, the first one missing
    // in written order. The byte 0xff is never valid UTF-8, so that text fails as JSON before any
    // key is looked at.
    const std::pair<std::string, std::string> refused[] = {
        {"", "not valid JSON"},
        {"{", "not valid JSON"},
        {R"(["blog"] x)", "not valid JSON"},
        {"\"blog\"", "neither a JSON object nor an array"},
        {R"({"name": "blog"})", "the key domain is missing"},
        {R"({"name": "a", "name": "b", "domain": "d", "php_version": "8", "web_server": "nginx",
            "db_engine": "mariadb", "db_version": "1", "db_name": "x", "https": false})",
         "the key name appears more than once"},
        {R"({"name": "a", "domain": "d", "php_version": 8.2, "web_server": "nginx",
            "db_engine": "mariadb", "db_version": "1", "db_name": "x", "https": false})",
         "php_version is not a text"},
        {R"({"name": "a", "domain": "d", "php_version": "8", "web_server": "nginx",
            "db_engine": "mariadb", "db_version": "1", "db_name": "x", "https": "yes"})",
         "https is not true or false"},
        {R"(["blog", "blog.local", "8.2.36", "nginx", "mariadb", "10.11.19", "blog"])", "it lists 7 values, not 8"},
        {R"(["blog", "blog.local", "8.2.36", "nginx", "mariadb", "10.11.19", "blog", true, 1])", "it lists 9 values, not 8"},
        {"{\"name\": \"\xff\"}", "not valid JSON"},
    };
    for (const auto& [text, why] : refused) {
        auto m = parse_site_manifest(text);
        ASSERT_FALSE(m) << text;
        EXPECT_THAT(m.error(), HasSubstr(why)) << text;
        // Both readers must refuse the same texts; read_site_manifest gives just an empty result,
        // while parse_site_manifest also tells why.
        EXPECT_FALSE(read_site_manifest(text)) << text;
    }
    // No text at all is a permitted argument and reads as no manifest, so a caller can hand on an
    // optional text untested.
    EXPECT_FALSE(read_site_manifest(std::nullopt));
}

TEST(SiteManifest, EveryValuePassesTheNameRule) {
    EXPECT_TRUE(check_site_manifest(blog()));
    SiteManifest mysql = blog();
    mysql.db_engine = "MySQL";
    mysql.web_server = "Apache";
    // The check returns a manifest with engine and server in lower case, so "MySQL" comes back as
    // "mysql". Go on with the returned value, not with the one passed in.
    auto usable = check_site_manifest(mysql);
    ASSERT_TRUE(usable) << usable.error();
    // Stored the way every other way in stores them.
    EXPECT_EQ(usable->db_engine, "mysql");
    EXPECT_EQ(usable->web_server, "apache");

    struct Case {
        void (*spoil)(SiteManifest&);
        const char* key;
    };
    const Case cases[] = {
        {[](SiteManifest& m) { m.name = "../blog"; }, "name: "},
        {[](SiteManifest& m) { m.domain = "blog.local/../../x"; }, "domain: "},
        {[](SiteManifest& m) { m.domain = "10.0.0.1"; }, "domain: "},
        {[](SiteManifest& m) { m.php_version = "../../x"; }, "php_version: "},
        // A site runs one version, never an alias that resolves differently from day to day.
        {[](SiteManifest& m) { m.php_version = "latest"; }, "php_version: "},
        {[](SiteManifest& m) { m.db_version = "nightly"; }, "db_version: "},
        {[](SiteManifest& m) { m.web_server = "nginx -g 'daemon off;'"; }, "web_server: "},
        {[](SiteManifest& m) { m.db_engine = "postgres"; }, "db_engine: "},
        {[](SiteManifest& m) { m.db_version = "10.11; rm -rf /"; }, "db_version: "},
        {[](SiteManifest& m) { m.db_name = "blog'; DROP DATABASE mysql; --"; }, "db_name: "},
        {[](SiteManifest& m) { m.db_name = ""; }, "db_name: "},
    };
    for (const auto& c : cases) {
        // A fresh copy each round keeps one bad value per manifest, so the error can only concern
        // that key.
        SiteManifest m = blog();
        c.spoil(m);
        auto ok = check_site_manifest(m);
        ASSERT_FALSE(ok) << c.key;
        // The key must open the message: a search anywhere in it would accept "db_name: " where
        // "name: " is wanted, since the one contains the other.
        EXPECT_TRUE(ok.error().starts_with(c.key)) << ok.error();
    }
}

}  // namespace
}  // namespace fennox::ops
