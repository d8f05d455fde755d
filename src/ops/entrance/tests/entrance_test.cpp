// The entrance every command that names a site goes through: each kind of unfinished change the
// site folder records ends the way its journal says, only under the instance lock, and what the
// command then gets is the record read after it. Nothing here needs a database server: the rows
// are the ways out that do without one, or fall back when it cannot run (no runtimes, no network).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "access/hosts_owner.hpp"
#include "app/instance_lock.hpp"
#include "app/tests/scoped_env.hpp"
#include "ca/ca_paths.hpp"
#include "ops/change/domain_journal.hpp"
#include "ops/change/https_journal.hpp"
#include "ops/change/wordpress_switch_journal.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/entrance/site_entrance.hpp"
#include "ops/entrance/unfinished_changes.hpp"
#include "ops/site/wp_version.hpp"
#include "ops/tests/ops_fixture.hpp"
#include "ops/transfer/export_journal.hpp"
#include "ops/transfer/import_journal.hpp"
#include "platform/log_cut.hpp"

namespace fennox::ops {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using test_support::read_text;
using test_support::write_text;

std::string wp_config(std::string_view url, unsigned db_port) {
    return fmt::format(
        "<?php\ndefine( 'DB_HOST', '127.0.0.1:{}' );\ndefine('WP_HOME', '{}');\ndefine('WP_SITEURL', '{}');\n", db_port,
        url, url);
}

// The two journals of this entrance's own: what goes in comes back, and nothing doubtful (a domain
// that would go into WP-CLI's search and replace, a wrong type) is taken for a journal.
TEST(ChangeJournals, WrittenPrivateReadBackAndNeverGuessedAt) {
    test_support::TempDir dir;
    EXPECT_EQ(read_https_journal(dir.path()).value(), std::nullopt);
    EXPECT_EQ(read_import_journal(dir.path()).value(), std::nullopt);
    ASSERT_TRUE(write_https_journal(dir.path(), {true, false}));
    EXPECT_EQ(read_https_journal(dir.path()).value(), std::optional(HttpsChangeJournal{true, false}));
    for (const ImportJournal& journal : {ImportJournal{"blog.local", true}, ImportJournal{std::nullopt, false}}) {
        ASSERT_TRUE(write_import_journal(dir.path(), journal));
        EXPECT_EQ(read_import_journal(dir.path()).value(), std::optional(journal));
    }
    EXPECT_EQ((ImportJournal{"blog.local", true}).from_url(), "https://blog.local");
    EXPECT_EQ(fs::status(import_journal_path(dir.path())).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    for (const char* text : {R"({"from_domain": "x'; DROP", "from_https": false})",
                             R"({"from_domain": 1, "from_https": false})", R"({"from_https": false})", "[]"}) {
        write_text(import_journal_path(dir.path()), text);
        auto read = read_import_journal(dir.path());
        ASSERT_FALSE(read) << text;
        EXPECT_THAT(read.error().message(), HasSubstr("the import journal " + import_journal_path(dir.path()).string()));
    }
    write_text(https_journal_path(dir.path()), R"({"on": "yes", "was_running": true})");
    EXPECT_FALSE(read_https_journal(dir.path()));
    // An export's journal names only a hidden temporary file by its full path: nothing else is ever
    // taken for the file to remove.
    ASSERT_TRUE(write_export_journal(dir.path(), {"/home/u/.blog.zip.a1b2c3", true}));
    EXPECT_EQ(read_export_journal(dir.path()).value(), std::optional(ExportJournal{"/home/u/.blog.zip.a1b2c3", true}));
    for (const char* text : {R"({"temp": "blog.zip.a1", "was_running": true})",
                             R"({"temp": "/home/u/blog.zip", "was_running": true})",
                             R"({"temp": "/home/u/..", "was_running": false})"}) {
        write_text(export_journal_path(dir.path()), text);
        EXPECT_FALSE(read_export_journal(dir.path())) << text;
    }
    ASSERT_TRUE(remove_export_journal(dir.path()));
    ASSERT_TRUE(remove_https_journal(dir.path()));
    ASSERT_TRUE(remove_import_journal(dir.path()));
    EXPECT_FALSE(records_unfinished_change(dir.path()));

    // A start, stop or delete names only itself.
    for (auto change : {LifecycleChange::Start, LifecycleChange::Stop, LifecycleChange::Delete}) {
        ASSERT_TRUE(write_lifecycle_journal(dir.path(), change));
        EXPECT_EQ(read_lifecycle_journal(dir.path()).value(), std::optional(change));
        EXPECT_TRUE(records_unfinished_change(dir.path()));
    }
    for (const char* text : {R"({"change": "restart"})", R"({"change": 1})", "{}"}) {
        write_text(lifecycle_journal_path(dir.path()), text);
        EXPECT_FALSE(read_lifecycle_journal(dir.path())) << text;
    }
    ASSERT_TRUE(remove_lifecycle_journal(dir.path()));
    EXPECT_FALSE(records_unfinished_change(dir.path()));
}

// A start or stop writes its journal for as long as it runs, unless it is a step of a change whose
// journal the folder already holds (an export stops the site for its copy): then it writes none, and
// leaves that change's journal alone.
TEST(ChangeJournals, AStartOrStopInsideAnotherChangeWritesNoJournalOfItsOwn) {
    test_support::TempDir dir;
    {
        auto scope = LifecycleJournalScope::begin(dir.path(), LifecycleChange::Stop);
        ASSERT_TRUE(scope);
        EXPECT_EQ(read_lifecycle_journal(dir.path()).value(), std::optional(LifecycleChange::Stop));
        scope->finish();
        EXPECT_FALSE(fs::exists(lifecycle_journal_path(dir.path())));
    }
    ASSERT_TRUE(write_export_journal(dir.path(), {"/home/u/.blog.zip.a1b2c3", true}));
    {
        auto scope = LifecycleJournalScope::begin(dir.path(), LifecycleChange::Start);
        ASSERT_TRUE(scope);
        EXPECT_FALSE(fs::exists(lifecycle_journal_path(dir.path())));
    }
    EXPECT_TRUE(fs::exists(export_journal_path(dir.path())));
    // A folder that is not there (moved away) has nothing to record it in.
    EXPECT_TRUE(LifecycleJournalScope::begin(dir.path() / "gone", LifecycleChange::Stop));
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

class Entrance : public test_support::OfflineOpsTest {
protected:
    Site make_site(const std::string& name, std::uint16_t port, SiteStatus status) {
        const Site site = store_site(test_support::new_site(name, port, static_cast<std::uint16_t>(port + 10000)));
        EXPECT_TRUE(ctx().store.update_status(site.id, status));
        write_text(dir(name) / "app" / "wp-config.php", wp_config("http://" + site.domain, port + 2000));
        return record(site.id);
    }
    fs::path dir(const std::string& name) { return ctx().paths.sites_dir() / name; }
    Site record(std::int64_t id) { return ctx().store.get_site(id).value().value(); }
};

// Each change ends where its journal says, without a database server: HTTPS forward (WordPress's
// address from the wp-config.php defines, the links in its content left for want of WP-CLI, and
// said so), a WordPress switch that never touched the database back
// to the old core, a core copy without a journal dropped, an import forward to the new address
// (its content's old address left for want of a database, and said so).
TEST_F(Entrance, EachUnfinishedChangeEndsTheWayItsJournalSays) {
    {
        SCOPED_TRACE("https");
        const Site site = make_site("secure", 18080, SiteStatus::Stopped);
        write_text(ca::site_cert_path(ctx().ca_dir, site.domain), "cert");
        ASSERT_TRUE(write_https_journal(dir("secure"), {true, false}));
        auto done = put_right_unfinished(ctx(), site, dir("secure"));
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_THAT(*done, ElementsAre(StartsWith("an interrupted change of secure to HTTPS on was finished; WordPress "
                                                  "still has http://secure.local recorded in places")));
        EXPECT_TRUE(record(site.id).https);
        EXPECT_EQ(record(site.id).status, SiteStatus::Stopped);
        EXPECT_THAT(read_text(dir("secure") / "app" / "wp-config.php"), HasSubstr("'https://secure.local'"));
        EXPECT_FALSE(records_unfinished_change(dir("secure")));
    }
    {
        SCOPED_TRACE("WordPress switch before the database was touched");
        const Site site = make_site("core", 18081, SiteStatus::Running);
        const fs::path app = dir("core") / "app";
        write_text(app / "wp-includes" / "version.php", "<?php\n$wp_version = '6.8.3';\n");
        write_text(app / "wp-new-in-6.8.php", "new");
        write_text(wordpress_switch_backup_dir(dir("core")) / "wp-includes" / "version.php",
                   "<?php\n$wp_version = '6.1.9';\n");
        WordPressSwitchJournal journal{"6.1.9", "6.8.3", "wordpress-6.1.9-20261216T120000Z.sql",
                                       {"wp-config.php", "wp-includes"}, false, true, false};
        fs::copy_file(app / "wp-config.php", wordpress_switch_backup_dir(dir("core")) / "wp-config.php");
        ASSERT_TRUE(write_wordpress_switch_journal(dir("core"), journal));
        auto done = put_right_unfinished(ctx(), site, dir("core"));
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_THAT(*done, ElementsAre("an interrupted WordPress switch of core to 6.8.3 was undone; it runs WordPress "
                                       "6.1.9 again"));
        EXPECT_EQ(installed_wp_version(app), "6.1.9");
        EXPECT_FALSE(fs::exists(app / "wp-new-in-6.8.php"));
        EXPECT_FALSE(records_unfinished_change(dir("core")));
    }
    {
        SCOPED_TRACE("a core copy without a journal");
        const Site site = make_site("copying", 18082, SiteStatus::Stopped);
        write_text(wordpress_switch_backup_dir(dir("copying")) / "index.php", "half a copy");
        EXPECT_TRUE(records_unfinished_change(dir("copying")));
        EXPECT_THAT(put_right_unfinished(ctx(), site, dir("copying")).value(), IsEmpty());
        EXPECT_FALSE(records_unfinished_change(dir("copying")));
    }
    {
        SCOPED_TRACE("import");
        const Site site = make_site("copy", 18083, SiteStatus::Stopped);
        write_text(dir("copy") / "app" / "wp-config.php", wp_config("http://blog.local", 12000));
        ASSERT_TRUE(write_import_journal(dir("copy"), {"blog.local", false}));
        auto done = put_right_unfinished(ctx(), site, dir("copy"));
        ASSERT_TRUE(done) << done.error().message();
        ASSERT_EQ(done->size(), 1u);
        EXPECT_THAT(done->front(),
                    StartsWith("an interrupted import of copy was finished; WordPress may still name blog.local: "));
        const std::string config = read_text(dir("copy") / "app" / "wp-config.php");
        EXPECT_THAT(config, HasSubstr("'127.0.0.1:20083'"));
        EXPECT_THAT(config, HasSubstr("'http://copy.local'"));
        EXPECT_TRUE(fs::exists(ca::site_cert_path(ctx().ca_dir, "copy.local")));
        // An import ends with its site started: the entrance starts it.
        EXPECT_EQ(record(site.id).status, SiteStatus::Running);
        EXPECT_FALSE(records_unfinished_change(dir("copy")));
    }
    {
        SCOPED_TRACE("domain move killed after its dump, without a database server to finish the content");
        const Site site = make_site("news", 18088, SiteStatus::Stopped);
        ASSERT_TRUE(ctx().store.update_domain(site.id, "daily.local"));
        const fs::path dump = dir("news") / std::string(domain_move_dump);
        const fs::path partial = dump.parent_path() / ".before-domain-change.sql.partial-a1";
        write_text(dump, "-- Dump completed");
        write_text(partial, "-- half");
        ASSERT_TRUE(write_domain_journal(
            dir("news"), {"news.local", "daily.local", "http://news.local", std::string(domain_move_dump), false,
                          DomainMoveJournal::Stage::Moving}));
        auto done = put_right_unfinished(ctx(), record(site.id), dir("news"));
        ASSERT_TRUE(done) << done.error().message();
        ASSERT_EQ(done->size(), 1u);
        EXPECT_THAT(done->front(), StartsWith("an interrupted move of news to daily.local was finished"));
        EXPECT_FALSE(fs::exists(dump));
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(records_unfinished_change(dir("news")));
    }
    {
        SCOPED_TRACE("export killed while the site was stopped for the copy");
        const Site site = make_site("shop", 18086, SiteStatus::Stopped);
        const fs::path temp = dir_ / "out" / ".shop.zip.1f2e3d";
        write_text(temp, std::string("PK\x03\x04", 4) + "half an archive");
        ASSERT_TRUE(write_export_journal(dir("shop"), {temp, true}));
        EXPECT_TRUE(records_unfinished_change(dir("shop")));
        auto done = put_right_unfinished(ctx(), site, dir("shop"));
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_THAT(*done, ElementsAre("an interrupted export of shop was cleared up; it runs again"));
        EXPECT_FALSE(fs::exists(temp));
        // Running again in the record: the entrance starts it.
        EXPECT_EQ(record(site.id).status, SiteStatus::Running);
        EXPECT_FALSE(records_unfinished_change(dir("shop")));
    }
    {
        SCOPED_TRACE("export of a stopped site, whose journal names a file that is no archive");
        const Site site = make_site("notes", 18087, SiteStatus::Stopped);
        const fs::path other = dir_ / "out" / ".notes.txt";
        write_text(other, "someone's notes");
        ASSERT_TRUE(write_export_journal(dir("notes"), {other, false}));
        auto done = put_right_unfinished(ctx(), site, dir("notes"));
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_THAT(*done, ElementsAre("an interrupted export of notes was cleared up"));
        EXPECT_EQ(read_text(other), "someone's notes");
        EXPECT_EQ(record(site.id).status, SiteStatus::Stopped);
        EXPECT_FALSE(records_unfinished_change(dir("notes")));
    }
}

// A start or stop cut short ends what it left and records the site stopped; a delete cut short is
// finished, whatever it had removed already. Only a delete goes on after that: any other command
// that names the site learns it is gone.
TEST_F(Entrance, AStartStopOrDeleteCutShortIsPutRight) {
    struct Case {
        std::string name;
        LifecycleChange change;
        SiteStatus before;
        std::string done;
    };
    const std::vector<Case> cases = {
        {"starting", LifecycleChange::Start, SiteStatus::Starting, "an interrupted start of starting was undone; it is stopped"},
        {"stopping", LifecycleChange::Stop, SiteStatus::Running, "an interrupted stop of stopping was finished"},
    };
    std::uint16_t port = 18090;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Site site = make_site(c.name, port++, c.before);
        // The database server the start had started, or the stop not yet reached.
        auto server = run_stand_in("mariadbd", dir(c.name), dir(c.name) / "run" / "mariadb.pid");
        ASSERT_TRUE(write_lifecycle_journal(dir(c.name), c.change));

        auto entered = enter_site(ctx(), site.id);
        ASSERT_TRUE(entered) << entered.error().message();
        EXPECT_THAT(entered->put_right(), ElementsAre(c.done));
        EXPECT_EQ(entered->site().status, SiteStatus::Stopped);
        auto status = server.wait_for(std::chrono::seconds(10));
        EXPECT_TRUE(status && *status) << "the server still runs";
        EXPECT_FALSE(records_unfinished_change(dir(c.name)));
    }

    for (auto purpose : {EntryPurpose::Use, EntryPurpose::Stop, EntryPurpose::Delete}) {
        SCOPED_TRACE(static_cast<int>(purpose));
        const Site site = make_site("leaving", port++, SiteStatus::Running);
        write_text(ca::site_cert_path(ctx().ca_dir, site.domain), "cert");
        ASSERT_TRUE(write_lifecycle_journal(dir("leaving"), LifecycleChange::Delete));
        // Cut short while the folder was being removed.
        fs::remove_all(dir("leaving") / "app");

        auto entered = enter_site(ctx(), site.id, purpose);
        EXPECT_FALSE(ctx().store.get_site(site.id).value());
        EXPECT_FALSE(fs::exists(dir("leaving")));
        EXPECT_FALSE(fs::exists(ca::site_cert_path(ctx().ca_dir, site.domain).parent_path()));
        if (purpose != EntryPurpose::Delete) {
            ASSERT_FALSE(entered);
            EXPECT_EQ(entered.error(),
                      AppError::not_found("leaving no longer exists: an interrupted delete of it was finished"));
            continue;
        }
        ASSERT_TRUE(entered) << entered.error().message();
        EXPECT_THAT(entered->put_right(), ElementsAre("an interrupted delete of leaving was finished"));
    }
}

// A delete finished by the next command that names the site says, as the delete itself would, which
// hosts lines the helper could not remove and the line that removes them by hand; a command other
// than delete ends there, so its error says it.
TEST_F(Entrance, AFinishedDeleteSaysWhichHostsLinesStay) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's fennox reads the hosts file the variable names";
    const auto owner = access::ensure_hosts_owner(ctx().paths.data_dir);
    ASSERT_TRUE(owner) << owner.error();
    const fs::path hosts = dir_ / "hosts";
    test_support::ScopedEnv hosts_env("FENNOX_HOSTS_PATH", hosts.string());
    test_support::ScopedEnv no_sudo("SUDO_UID", std::nullopt);
    test_support::ScopedEnv no_pkexec("PKEXEC_UID", std::nullopt);
    std::uint16_t port = 18120;
    for (auto purpose : {EntryPurpose::Use, EntryPurpose::Delete}) {
        SCOPED_TRACE(static_cast<int>(purpose));
        const Site site = make_site("leaving", port++, SiteStatus::Running);
        const std::string key = std::to_string(site.id) + "@" + *owner;
        write_text(hosts, "# BEGIN fennox managed block\n127.0.0.1 leaving.local # site:" + key +
                              "\n# END fennox managed block\n");
        ASSERT_TRUE(write_lifecycle_journal(dir("leaving"), LifecycleChange::Delete));

        auto entered = enter_site(ctx(), site.id, purpose);
        EXPECT_FALSE(ctx().store.get_site(site.id).value());
        const std::string stays = "; leaving.local stays in the hosts file \u2014 helper produced no usable response";
        const auto hint = ::testing::EndsWith(" \u2014 run this once: " + helper_.string() + " remove-hosts-entry --site-id " + key);
        if (purpose == EntryPurpose::Use) {
            ASSERT_FALSE(entered);
            EXPECT_THAT(entered.error().message(),
                        ::testing::AllOf(StartsWith("not found: leaving no longer exists: an interrupted delete of it "
                                                    "was finished" + stays),
                                         hint));
        } else {
            ASSERT_TRUE(entered) << entered.error().message();
            EXPECT_THAT(entered->put_right(),
                        ElementsAre(::testing::AllOf(StartsWith("an interrupted delete of leaving was finished" + stays), hint)));
        }
    }
}

// A command that does not hold the instance lock (the read-only `access`) leaves a change alone
// while another command holds it, which may be making that very change; once the lock is free the
// entrance takes it for the putting right. A site recorded as running is started again after it,
// still under that lock, so no command can take the lock between the two (here it cannot start,
// which is one more text, not a failure).
TEST_F(Entrance, PutsRightOnlyUnderTheInstanceLockAndStartsARunningSiteAgain) {
    const Site site = make_site("blog", 18084, SiteStatus::Running);
    write_text(ca::site_cert_path(ctx().ca_dir, site.domain), "cert");
    ASSERT_TRUE(write_https_journal(dir("blog"), {true, true}));

    // Another fennox holds the lock: a copy of this program.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::pause();
        ::_exit(0);
    }
    write_text(ctx().paths.lock_file(), std::to_string(holder));
    auto left = enter_site(ctx(), site.id);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_THAT(left->put_right(), IsEmpty());
    EXPECT_FALSE(left->site().https);
    EXPECT_TRUE(fs::exists(https_journal_path(dir("blog"))));

    fs::remove(ctx().paths.lock_file());
    std::vector<bool> locked_at_start;
    ctx().progress.set_sink([&](ProgressEvent event) {
        if (event.name == "Starting" && !event.done) locked_at_start.push_back(holds_instance_lock(ctx().paths));
    });
    auto entered = enter_site(ctx(), site.id);
    ctx().progress.set_sink(nullptr);
    EXPECT_THAT(locked_at_start, ElementsAre(true));
    ASSERT_TRUE(entered) << entered.error().message();
    ASSERT_EQ(entered->put_right().size(), 2u);
    EXPECT_THAT(entered->put_right()[0], StartsWith("an interrupted change of blog to HTTPS on was finished; "
                                                    "WordPress still has http://blog.local recorded in places"));
    EXPECT_THAT(entered->put_right()[1], StartsWith("blog did not start again after that: runtime: "));
    EXPECT_TRUE(entered->site().https);
    EXPECT_FALSE(fs::exists(https_journal_path(dir("blog"))));
    EXPECT_FALSE(fs::exists(ctx().paths.lock_file())) << "the lock taken for the putting right is released";
}

// A journal that cannot be read ends every command but a delete, which goes ahead with the reason
// among its texts.
TEST_F(Entrance, AChangeThatCannotBePutRightStopsAllButADelete) {
    const Site site = make_site("broken", 18085, SiteStatus::Stopped);
    write_text(https_journal_path(dir("broken")), "{ not json");
    for (auto purpose : {EntryPurpose::Use, EntryPurpose::Stop}) {
        auto refused = enter_site(ctx(), site.id, purpose);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error().message(), HasSubstr("the HTTPS change journal"));
    }
    auto deleting = enter_site(ctx(), site.id, EntryPurpose::Delete);
    ASSERT_TRUE(deleting) << deleting.error().message();
    ASSERT_EQ(deleting->put_right().size(), 1u);
    EXPECT_THAT(deleting->put_right()[0], StartsWith("an unfinished change of broken could not be put right before "
                                                     "deleting it: internal: the HTTPS change journal"));
    EXPECT_EQ(enter_site(ctx(), 999).error(), AppError::not_found("site 999"));
}

// A site left running writes its logs while no command watches: the next command that uses or stops
// the site cuts back a log past the limit, keeping its last lines as ".1"; smaller logs stay.
TEST_F(Entrance, ALogPastTheLimitIsCutBackByTheNextCommandThatUsesTheSite) {
    const Site site = make_site("busy", 18086, SiteStatus::Running);
    const fs::path logs = dir("busy") / "logs";
    std::string chatter;
    for (int i = 0; chatter.size() <= platform::kLogSizeLimit; ++i) {
        chatter += fmt::format("[Thu Dec 17 06:58:06 2026] 127.0.0.1:{} Accepted\n", 40000 + i % 20000);
    }
    chatter += "the last line\n";
    for (auto purpose : {EntryPurpose::Use, EntryPurpose::Stop}) {
        write_text(logs / "php-cgi.stderr.log", chatter);
        write_text(logs / "nginx-access.log", "GET / 200\n");
        ASSERT_TRUE(enter_site(ctx(), site.id, purpose));
        EXPECT_EQ(read_text(logs / "php-cgi.stderr.log"), "");
        const std::string kept = read_text(logs / "php-cgi.stderr.log.1");
        EXPECT_LE(kept.size(), platform::kLogSizeLimit);
        EXPECT_GT(kept.size(), platform::kLogSizeLimit - 100);
        EXPECT_THAT(kept, StartsWith("[Thu Dec 17"));
        EXPECT_THAT(kept, ::testing::EndsWith("Accepted\nthe last line\n"));
        EXPECT_EQ(read_text(logs / "nginx-access.log"), "GET / 200\n");
        EXPECT_FALSE(fs::exists(logs / "nginx-access.log.1"));
    }
}

// A site folder moved away by hand: every command but a delete is refused, naming the folder and
// the way out, and nothing is made in its place; once it is back, the site is entered as before.
TEST_F(Entrance, ASiteWhoseFolderIsMissingIsRefusedButForADelete) {
    const Site site = make_site("blog", 18086, SiteStatus::Running);
    fs::rename(dir("blog"), dir("blog.moved"));
    for (auto purpose : {EntryPurpose::Use, EntryPurpose::Stop}) {
        auto refused = enter_site(ctx(), site.id, purpose);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  AppError::not_found("the folder of site blog is missing: " + dir("blog").string() +
                                      " \u2014 put it back, or remove the site with `fennox delete blog`"));
        EXPECT_FALSE(fs::exists(dir("blog")));
    }
    auto deleting = enter_site(ctx(), site.id, EntryPurpose::Delete);
    ASSERT_TRUE(deleting) << deleting.error().message();
    EXPECT_THAT(deleting->put_right(), IsEmpty());

    fs::rename(dir("blog.moved"), dir("blog"));
    auto entered = enter_site(ctx(), site.id);
    ASSERT_TRUE(entered) << entered.error().message();
}

}  // namespace
}  // namespace fennox::ops
