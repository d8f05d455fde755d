// The result lines of list, blueprints and versions, as the program prints them.
#include <gtest/gtest.h>

#include "app/tests/text_files.hpp"
#include "program.hpp"
#include "runtime/tests/loopback_server.hpp"
#include "runtime/version_lists.hpp"
#include "store/store.hpp"
#include "store/tests/store_fixture.hpp"

namespace fennox::cli::test {
namespace {

namespace fs = std::filesystem;
using runtime::test::LoopbackServer;

using Commands = Program;

TEST_F(Commands, ListPadsItsColumnsAndNamesTheEngine) {
    auto empty = fennox({"list"});
    EXPECT_EQ(empty.status.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "(no sites yet)\n");
    EXPECT_EQ(empty.err, "");

    {
        auto store = Store::open(paths().db_file());
        ASSERT_TRUE(store) << store.error().message();
        auto alpha = test_support::new_site("alpha", 10000, 20000);
        alpha.php_version = "8.3.30";
        auto added = store->insert_site(alpha);
        ASSERT_TRUE(added);
        // A site stored as running reads "running" only while its services run (not here).
        ASSERT_TRUE(store->update_status(added->id, SiteStatus::Error));

        // Longer values than their columns are printed whole and push the rest right.
        auto long_one = test_support::new_site("a-very-long-site-name", 10010, 20010);
        long_one.domain = "a-very-long-site-name.example.local";
        long_one.db_engine = "mysql";
        long_one.db_version = "8.4.5";
        long_one.web_server = "apache";
        long_one.https = true;
        ASSERT_TRUE(store->insert_site(long_one));

        // Only the exact text "mysql" is MySQL; padding counts characters, not bytes.
        auto other = test_support::new_site("caf", 10020, 20020);
        other.domain = "caf\u00e9.local";
        other.db_engine = "MySQL";
        other.db_version = "10.11.10-log";
        ASSERT_TRUE(store->insert_site(other));
    }
    test_support::write_text(paths().sites_dir() / "alpha" / "app" / "wp-includes" / "version.php",
                             "<?php\n$wp_version = '6.8.2';\n");
    fs::create_directories(paths().sites_dir() / "a-very-long-site-name");

    // The folder of caf is missing: its line stays as it is, and a warning after the lines says so.
    const auto r = fennox({"list"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.err, "warning: the folder of site caf is missing: " + (paths().sites_dir() / "caf").string() +
                         " \u2014 put it back, or remove the site with `fennox delete caf`\n");
    EXPECT_EQ(r.out,
              "a-very-long-site-name a-very-long-site-name.example.local stopped  php 8.3.4    mysql 8.4.5     apache wp \u2014\n"
              "alpha            alpha.local            error    php 8.3.30   mariadb 11.8.8    nginx  wp 6.8.2\n"
              "caf              caf\u00e9.local             stopped  php 8.3.4    mariadb 10.11.10-log nginx  wp \u2014\n");
}

// With no port left above http_port_base, create says which ports it searched, and stores nothing.
TEST_F(Commands, CreateNamesThePortsItSearched) {
    ASSERT_EQ(fennox({"info"}).status.code, 0);
    test_support::write_text(paths().config_file(), "http_port_base = 61536\n");
    const auto r = fennox({"create", "blog"}, {{"FENNOX_HELPER", (home() / "no-helper").string()}});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no free port available in range 61536..=61535\n");
    EXPECT_EQ(fennox({"list"}).out, "(no sites yet)\n");
}

TEST_F(Commands, BlueprintsAreSavedAndListedByName) {
    auto empty = fennox({"blueprints"});
    EXPECT_EQ(empty.status.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "(no blueprints yet)\n");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    const std::string thirty(30, 'x');
    const std::vector<Case> cases = {
        {{"blueprints", "--save", "woo", "--php", "8.2"}, 0, "saved blueprint woo (id 1): PHP 8.2, WordPress latest\n", ""},
        {{"blueprints", "--save", thirty, "--php", "8.3.30", "--wp", "6.8.2"},
         0,
         "saved blueprint " + thirty + " (id 2): PHP 8.3.30, WordPress 6.8.2\n",
         ""},
        {{"blueprints", "--save", "base", "--wp", "6.8"}, 1, "", "Error: --php is required when saving\n"},
        {{"blueprints", "--save", "woo", "--php", "8.4"},
         1,
         "",
         "Error: blueprint woo already exists\n"},
        // Texts are stored as given: nothing reads them back to make a site.
        {{"blueprints", "--save", "base", "--php", "eight"}, 0, "saved blueprint base (id 3): PHP eight, WordPress latest\n", ""},
        // Each blueprint is one line of the listing: it has a name, and no field breaks or moves the line.
        {{"blueprints", "--save", "", "--php", "8.2"}, 1, "",
         "Error: validation: a blueprint needs a name: --save was given an empty one\n"},
        {{"blueprints", "--save", " \t\u00a0", "--php", "8.2"}, 1, "",
         "Error: validation: a blueprint needs a name: --save was given only white space\n"},
        {{"blueprints", "--save", "two\nlines", "--php", "8.2"}, 1, "",
         "Error: validation: the blueprint's name holds a control character (U+000A); give it as one line of plain "
         "text\n"},
        {{"blueprints", "--save", "x", "--php", "8.2\r"}, 1, "",
         "Error: validation: the blueprint's PHP version holds a control character (U+000D); give it as one line of "
         "plain text\n"},
        {{"blueprints", "--save", "x", "--php", "8.2", "--wp", "6.8\x1b[2J"}, 1, "",
         "Error: validation: the blueprint's WordPress version holds a control character (U+001B); give it as one "
         "line of plain text\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(command_line(c.args));
        const auto r = fennox(c.args);
        EXPECT_EQ(r.status.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }

    const auto listed = fennox({"blueprints", "--php", "ignored"});
    EXPECT_EQ(listed.status.code, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "base                         PHP eight      WordPress latest\n"
              "woo                          PHP 8.2        WordPress latest\n" +
                  thirty + " PHP 8.3.30     WordPress 6.8.2\n");
}

// Upstream's pages as the version lists read them, served at the mirror paths.
class Versions : public Program {
protected:
    static constexpr const char* php_path = "/static-php/static-php-cli/bulk/";
    static constexpr const char* wp_path = "/wordpress-api/core/stable-check/1.0/";
    static constexpr const char* mysql_path = "/mysql-downloads/archives/community/";
    static constexpr const char* mariadb_path = "/mariadb-archive/";

    void SetUp() override {
        upstream_.serve(php_path, "php-8.4.20-cli-linux-x86_64.tar.gz php-8.5.5-cli-linux-x86_64.tar.gz "
                                  "php-8.3.30-cli-linux-x86_64.tar.gz");
        upstream_.serve(wp_path, R"({"6.8.2":"latest","6.8.1":"insecure","6.7":"outdated"})");
        upstream_.serve(mysql_path, R"(<option value="8.0.42">8.0.42</option><option value="8.4.5">8.4.5</option>)");
        std::string mariadb;
        for (int patch = 1; patch <= 25; ++patch) mariadb += "<a href=\"mariadb-11.4." + std::to_string(patch) + "/\">";
        upstream_.serve(mariadb_path, mariadb);
    }

    platform::RunOutput versions(const std::vector<std::string>& args) {
        std::vector<std::string> all{"versions"};
        all.insert(all.end(), args.begin(), args.end());
        return fennox(all, {{"FENNOX_MIRROR", upstream_.base_url()}});
    }

    LoopbackServer upstream_;
};

TEST_F(Versions, EachListIsFetchedOnceADayAndCutToTheLimit) {
    runtime::versions::VersionList php{"8.5.5", "8.4.20", "8.3.30"};
    runtime::versions::merge_bundle_php_versions(runtime::Platform::LinuxX64, php);
    std::string mariadb = "25 versions; newest first:\n";
    for (int patch = 25; patch >= 6; --patch) mariadb += "  11.4." + std::to_string(patch) + "\n";

    struct Case {
        std::vector<std::string> args;
        std::string out;
        const char* path;
    };
    const std::vector<Case> cases = {
        {{"php", "--limit", "2"}, std::to_string(php.size()) + " versions; newest first:\n  8.5.5\n  8.4.20\n", php_path},
        {{"wp", "--limit", "0"}, "3 versions; newest first:\n", wp_path},
        {{"mysql", "--limit", "+100"}, "2 versions; newest first:\n  8.4.5\n  8.0.42\n", mysql_path},
        {{"mariadb"}, mariadb, mariadb_path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(command_line(c.args));
        const int before = upstream_.hits(c.path);
        const auto first = versions(c.args);
        EXPECT_EQ(first.status.code, 0) << first.err;
        EXPECT_EQ(first.out, c.out);
        EXPECT_EQ(first.err, "");
        EXPECT_EQ(upstream_.hits(c.path), before + 1);
        // Within a day the cached list answers alone.
        const auto second = versions(c.args);
        EXPECT_EQ(second.out, c.out);
        EXPECT_EQ(upstream_.hits(c.path), before + 1);
    }
    for (const auto* file : {"php-versions-linux-x64.json", "wordpress-versions.json", "mysql-versions.json",
                             "mariadb-versions.json"}) {
        EXPECT_TRUE(fs::is_regular_file(paths().cache_dir / file)) << file;
    }
}

TEST_F(Versions, AnUpstreamFailureWithoutACacheIsARuntimeError) {
    LoopbackServer failing;
    failing.serve_status(mysql_path, 500);
    const auto r = fennox({"versions", "mysql"}, {{"FENNOX_MIRROR", failing.base_url()}});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: runtime: ")) << r.err;
    EXPECT_EQ(failing.hits(mysql_path), 1);
    EXPECT_FALSE(fs::exists(paths().cache_dir / "mysql-versions.json"));
}

// A stored site with its folder, and a mirror that serves what the commands below download.
class SiteCommands : public Program {
protected:
    static constexpr const char* adminer_path = "/adminer-releases/vrana/adminer/releases/download/v5.4.2/adminer-5.4.2.php";

    void SetUp() override {
        ASSERT_EQ(fennox({"info"}).status.code, 0);
        auto store = Store::open(paths().db_file());
        ASSERT_TRUE(store) << store.error().message();
        auto blog = test_support::new_site("blog", 10000, 20000);
        // A name no resolver of the machine knows.
        blog.domain = "blog.invalid";
        ASSERT_TRUE(store->insert_site(blog));
        fs::create_directories(paths().sites_dir() / "blog" / "app");
        upstream_.serve(adminer_path, "<?php // adminer\n");
    }

    // No helper is found (none beside the test program, none on its way), so no command here can
    // change the machine's hosts file.
    platform::RunOutput run(const std::vector<std::string>& args) {
        return fennox(args, {{"FENNOX_MIRROR", upstream_.base_url()}, {"FENNOX_HELPER", (home() / "no-helper").string()},
                             {"PATH", "/usr/bin:/bin"}});
    }

    LoopbackServer upstream_;
};

// Written to a pipe, a download is plain lines, never a redrawn status line; and a link whose name does
// not resolve here says why it cannot open and what to do.
TEST_F(SiteCommands, AdminerPrintsPlainProgressAndSaysWhyItsLinkCannotOpen) {
    const auto r = run({"adminer", "blog"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_EQ(r.out, "http://blog.invalid/adminer.php\n");
    EXPECT_EQ(r.err,
              "  Downloading Adminer 5.4.2\u2026\n"
              "  Downloaded Adminer 5.4.2\n"
              "warning: blog.invalid does not resolve on this machine yet, so this link cannot open \u2014 add the line "
              "\u201c127.0.0.1 blog.invalid\u201d to /etc/hosts as administrator\n");
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// A version the download source does not have is said to be not offered there, with where to see
// the versions that are; the record keeps its version.
TEST_F(SiteCommands, APhpVersionTheSourceLacksIsNotOffered) {
    const auto r = run({"php", "blog", "8.3.30"});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "  Switching to PHP 8.3.30\u2026\n"
                     "Error: runtime: PHP 8.3.30 is not offered at its download source: " +
                         upstream_.base_url() +
                         "/static-php/static-php-cli/bulk/php-8.3.30-cli-linux-x86_64.tar.gz answered 404 \u2014 "
                         "`fennox versions php` lists the versions that are\n");
    EXPECT_EQ(run({"list"}).out.find("8.3.30"), std::string::npos);
}

}  // namespace
}  // namespace fennox::cli::test
