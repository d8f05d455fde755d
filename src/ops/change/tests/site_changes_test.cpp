// The changes of a stored site (database engine, domain, HTTPS): bad input and no-op requests leave
// record and folders alone, the domain move's journal, and a domain move that a killed command
// left half done, put right by the next command that touches the site. Nothing here reaches the
// network or the machine's hosts file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <functional>

#include "app/names.hpp"
#include "app/tests/scoped_env.hpp"
#include "ca/ca_paths.hpp"
#include "ops/change/db_switch.hpp"
#include "ops/change/domain_journal.hpp"
#include "ops/change/domain_move.hpp"
#include "ops/change/https_switch.hpp"
#include "ops/change/switch_web_server.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/tests/ops_fixture.hpp"
#include "ops/tools/adminer_entry.hpp"

namespace fennox::ops {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::write_text;

DomainMoveJournal sample_journal() {
    return {"blog.local", "news.local", "http://blog.local", std::string(domain_move_dump), true,
            DomainMoveJournal::Stage::Moving};
}

TEST(DomainMoveJournal, WrittenPrivateAndReadBackAlike) {
    test_support::TempDir dir;
    EXPECT_EQ(read_domain_journal(dir.path()).value(), std::nullopt);
    auto j = sample_journal();
    ASSERT_TRUE(write_domain_journal(dir.path(), j));
    struct stat st{};
    ASSERT_EQ(::stat(domain_journal_path(dir.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_domain_journal(dir.path()).value(), std::optional(j));
    j.stage = DomainMoveJournal::Stage::RollingBack;
    j.dump.clear();
    j.was_running = false;
    ASSERT_TRUE(write_domain_journal(dir.path(), j));
    EXPECT_EQ(read_domain_journal(dir.path()).value(), std::optional(j));
    // A move away from an address-like domain a site was stored with before such names were
    // refused is put right like any other.
    j.from = "127.0.0.1";
    ASSERT_TRUE(write_domain_journal(dir.path(), j));
    EXPECT_EQ(read_domain_journal(dir.path()).value(), std::optional(j));
    ASSERT_TRUE(remove_domain_journal(dir.path()));
    EXPECT_FALSE(fs::exists(domain_journal_path(dir.path())));
    EXPECT_TRUE(remove_domain_journal(dir.path()));
}

TEST(DomainMoveJournal, ContentThatIsNoJournalIsRefused) {
    test_support::TempDir dir;
    const auto file = domain_journal_path(dir.path());
    auto text = [](std::string_view to, std::string_view dump, std::string_view stage) {
        return fmt::format(R"({{"from":"blog.local","to":"{}","from_url":"http://blog.local","dump":"{}",)"
                           R"("was_running":true,"stage":"{}"}})",
                           to, dump, stage);
    };
    for (const std::string& bad : std::vector<std::string>{
             "{",
             R"({"from":"blog.local"})",
             text("news.local", "", "half"),
             text("news.local\\\"; x", "", "moving"),
             text("../../etc", "", "moving"),
             text("news.local", "../../etc/passwd", "moving"),
             text("news.local", "db-export/other.sql", "rolling-back"),
         }) {
        write_text(file, bad);
        auto got = read_domain_journal(dir.path());
        ASSERT_FALSE(got) << bad;
        EXPECT_THAT(got.error().message(), HasSubstr(file.string())) << bad;
    }
    write_text(file, text("news.local", domain_move_dump, "rolling-back"));
    EXPECT_TRUE(read_domain_journal(dir.path()));
}

// A helper that refuses, downloads that cannot happen: any attempt to reach further than the
// record and the site folder fails.
class SiteChanges : public test_support::OfflineOpsTest {
protected:
    Site record(std::int64_t id) { return ctx().store.get_site(id).value().value(); }

    fs::path site_dir(const Site& site) { return ctx().paths.site_dir(names::SiteName::parse(site.name).value()); }
};

TEST_F(SiteChanges, BadInputAndTheCurrentSettingsChangeNothing) {
    const Site blog = store_site(test_support::new_site("blog", 18080, 28080));
    store_site(test_support::new_site("shop", 18081, 28081));
    fs::create_directories(site_dir(blog));

    struct Refused {
        std::function<std::expected<SiteView, AppError>()> run;
        AppError::Kind kind;
        std::string message;
    };
    const std::vector<Refused> refused{
        {[&] { return switch_database(ctx(), enter(blog.id), "postgres", "16.1.0"); }, AppError::Kind::Validation,
         "postgres is not a database engine Fennox can run \u2014 choose mariadb or mysql"},
        {[&] { return switch_web_server(ctx(), enter(blog.id), " Lighttpd "); }, AppError::Kind::Validation,
         "lighttpd is not a web server Fennox can run \u2014 choose nginx or apache"},
        {[&] { return switch_database(ctx(), enter(blog.id), " MariaDB ", "10.5"); }, AppError::Kind::Validation,
         "10.5 is not a version: give a full version, such as 11.8.8"},
        {[&] { return switch_database(ctx(), enter(blog.id), "mariadb", "10.5.x"); }, AppError::Kind::Validation,
         "10.5.x is not a version: give a full version, such as 11.8.8"},
        {[&] { return move_domain(ctx(), enter(blog.id), "SHOP.local"); }, AppError::Kind::Conflict,
         "domain shop.local already exists"},
        {[&] { return move_domain(ctx(), enter(blog.id), "localhost"); }, AppError::Kind::Validation,
         "localhost has no extension"},
        {[&] { return move_domain(ctx(), enter(blog.id), "a..b"); }, AppError::Kind::Validation, "empty part"},
        {[&] { return move_domain(ctx(), enter(blog.id), "sub.10.0.0.1"); }, AppError::Kind::Validation,
         "would be read as an IP address"},
    };
    EXPECT_EQ(enter_site(ctx(), 999).error(), AppError::not_found("site 999"));
    for (const auto& r : refused) {
        auto got = r.run();
        ASSERT_FALSE(got) << r.message;
        EXPECT_EQ(got.error().kind(), r.kind) << got.error().message();
        EXPECT_THAT(got.error().message(), HasSubstr(r.message));
    }

    // The current settings, however written: the view at once.
    auto same_db = switch_database(ctx(), enter(blog.id), "  ", blog.db_version);
    ASSERT_TRUE(same_db) << same_db.error().message();
    EXPECT_EQ(same_db->db_version, blog.db_version);
    auto same_domain = move_domain(ctx(), enter(blog.id), " BLOG.Local. ");
    ASSERT_TRUE(same_domain) << same_domain.error().message();
    EXPECT_EQ(same_domain->url, "http://blog.local");
    auto same_https = set_https(ctx(), enter(blog.id), false);
    ASSERT_TRUE(same_https) << same_https.error().message();
    EXPECT_FALSE(same_https->https);

    const Site after = record(blog.id);
    EXPECT_EQ(after.domain, blog.domain);
    EXPECT_EQ(after.db_engine, blog.db_engine);
    EXPECT_EQ(after.db_version, blog.db_version);
    EXPECT_EQ(after.https, blog.https);
    EXPECT_EQ(after.status, blog.status);
    EXPECT_TRUE(fs::is_empty(site_dir(blog)));
    EXPECT_FALSE(fs::exists(helper_.string() + ".args"));
}

// A killed `domain` command: the next command that touches the site brings record, wp-config.php
// and certificate folders together, forward while the move was under way, back while it was
// being undone, even when the site's database cannot run here (no runtimes).
TEST_F(SiteChanges, AnInterruptedDomainMoveIsPutRightByTheNextCommand) {
    struct Case {
        std::string name;
        DomainMoveJournal::Stage stage;
        bool record_moved;  // whether the record named the new domain when the command was killed
        bool ends_moved;
        std::uint16_t port;
    };
    for (const Case& c : std::vector<Case>{
             {"before", DomainMoveJournal::Stage::Moving, false, true, 18080},
             {"after", DomainMoveJournal::Stage::Moving, true, true, 18081},
             {"undoing", DomainMoveJournal::Stage::RollingBack, true, false, 18082},
         }) {
        SCOPED_TRACE(c.name);
        const std::string from = c.name + ".local", to = c.name + ".test";
        auto fresh = test_support::new_site(c.name, c.port, static_cast<std::uint16_t>(c.port + 10000));
        fresh.domain = c.record_moved ? to : from;
        const Site site = store_site(fresh);
        const fs::path dir = site_dir(site);
        const fs::path wp_config = dir / "app" / "wp-config.php";
        write_text(wp_config, "<?php\ndefine('WP_HOME', 'http://" + fresh.domain + "');\ndefine('WP_SITEURL', 'http://" +
                                  fresh.domain + "');\n");
        // The Adminer entry answers only at the domain it names: it follows the record too.
        services::SiteRuntimeEnv entry_env;
        entry_env.domain = fresh.domain;
        write_text(dir / "app" / "adminer.php", render_adminer_autologin("127.0.0.1:1", entry_env, "key"));
        write_text(dir / "adminer-engine.php", "<?php // engine");
        for (const auto& domain : {from, to}) write_text(ca::site_cert_path(ctx().ca_dir, domain), "cert");
        ASSERT_TRUE(write_domain_journal(dir, {from, to, "http://" + from, "", false, c.stage}));

        auto entry = enter_site(ctx(), site.id, EntryPurpose::Stop);
        ASSERT_TRUE(entry) << entry.error().message();
        auto stopped = stop_site(ctx(), *entry);
        ASSERT_TRUE(stopped) << stopped.error().message();
        const std::string& ends_at = c.ends_moved ? to : from;
        const std::string& other = c.ends_moved ? from : to;
        EXPECT_EQ(record(site.id).domain, ends_at);
        EXPECT_EQ(record(site.id).status, SiteStatus::Stopped);
        EXPECT_FALSE(fs::exists(domain_journal_path(dir)));
        const std::string config = read_text(wp_config);
        EXPECT_THAT(config, HasSubstr("http://" + ends_at + "'"));
        EXPECT_THAT(config, Not(HasSubstr(other)));
        const std::string adminer = read_text(dir / "app" / "adminer.php");
        EXPECT_THAT(adminer, HasSubstr("$fennoxSite = '" + ends_at + "';"));
        EXPECT_THAT(adminer, Not(HasSubstr(other)));
        EXPECT_TRUE(fs::exists(ca::site_cert_path(ctx().ca_dir, ends_at)));
        // The old domain's certificate goes once the move is complete; an undone move keeps both.
        EXPECT_EQ(fs::exists(ca::site_cert_path(ctx().ca_dir, other).parent_path()), !c.ends_moved);
    }
}

}  // namespace
}  // namespace fennox::ops
