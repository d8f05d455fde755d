// The changes of a stored site (database engine, domain, HTTPS): bad input and no-op requests leave
// record and folders alone, the domain move's journal, and a domain move that a killed command
// left half done, put right by the next command that touches the site. Nothing here reaches the
// network or the machine's hosts file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "app/names.hpp"
#include "app/tests/scoped_env.hpp"
#include "ca/ca_paths.hpp"
#include "ops/change/db_switch.hpp"
#include "ops/change/domain_journal.hpp"
#include "ops/change/domain_move.hpp"
#include "ops/change/change_support.hpp"
#include "ops/change/https_switch.hpp"
#include "ops/change/switch_web_server.hpp"
#include "ops/site/site_services_start.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/tests/ops_fixture.hpp"
#include "ops/tools/adminer_entry.hpp"
#include "platform/process.hpp"
#include "store/tests/reserved_site_ports.hpp"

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

// A database server that a change brings up for a site not recorded as running is the change's
// alone: killed (here with its whole process group), the command takes it along, so no server runs
// beside a site that `list` calls stopped. That holds also once the change has let go what a site
// recorded running keeps (as a database switch does once the new server holds the data), until the
// command ends the server itself. The server of a site recorded as running is the site's: it
// outlives the command, as the site's services do.
TEST_F(SiteChanges, ADatabaseStartedForAChangeOfASiteNotRunningEndsWithTheKilledCommand) {
    struct Case {
        std::string name;
        SiteStatus status;
        bool outlives;
    };
    const std::vector<Case> cases = {
        {"stopped", SiteStatus::Stopped, false},
        {"failed", SiteStatus::Error, false},
        {"running", SiteStatus::Running, true},
    };
    std::vector<Site> sites;
    for (const auto& c : cases) {
        // The database stand-in binds the site's database port: one no test beside this one takes.
        const std::uint16_t port = test_support::reserve_site_ports();
        ASSERT_NE(port, 0);
        const Site stored = store_site(test_support::new_site(c.name, port, static_cast<std::uint16_t>(port + 10000)));
        ASSERT_TRUE(ctx().store.update_status(stored.id, c.status));
        sites.push_back(record(stored.id));
        // An initialised data folder: the server only has to run.
        fs::create_directories(site_dir(stored) / "db" / "mysql");
    }
    // Stand-ins for the sites' MariaDB: the server listens on the port its my.cnf names, the client
    // takes the provisioning SQL and agrees.
    auto inputs = service_inputs(ctx(), sites.front());
    ASSERT_TRUE(inputs) << inputs.error().message();
    write_text(inputs->plan.db_server, fmt::format("#!/bin/sh\n"
                                                   "for arg; do case $arg in --defaults-file=*) cnf=${{arg#*=}} ;; esac; done\n"
                                                   "exec {} --smtp \"127.0.0.1:$(sed -n 's/^port=//p' \"$cnf\")\"\n",
                                                   FAKE_MAILPIT));
    write_text(inputs->plan.db_client, "#!/bin/sh\ncat >/dev/null\n");
    for (const auto& tool : {inputs->plan.db_server, inputs->plan.db_client}) {
        fs::permissions(tool, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }

    // The command: a process group of its own that brings each database up, says so, and waits.
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
        ::setpgid(0, 0);
        ::close(said[0]);
        std::string lines;
        for (const auto& site : sites) {
            auto site_inputs = service_inputs(ctx(), site);
            auto live = site_inputs ? ensure_database_live(ctx(), site, *site_inputs)
                                    : std::expected<void, AppError>(std::unexpected(site_inputs.error()));
            if (live) let_services_outlive_if_running(ctx(), site);
            lines += (live ? std::string("up") : live.error().message()) + "\n";
        }
        (void)!::write(said[1], lines.data(), lines.size());
        ::pause();
        ::_exit(0);
    }
    ::close(said[1]);
    std::string lines;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) {
        lines.append(buffer, static_cast<std::size_t>(n));
        if (std::ranges::count(lines, '\n') == static_cast<std::ptrdiff_t>(sites.size())) break;
    }
    ::close(said[0]);
    std::vector<std::uint64_t> servers;
    for (const auto& site : sites) servers.push_back(std::stoull(read_text(site_dir(site) / "run" / "mariadb.pid")));
    ::kill(-command, SIGKILL);
    ::waitpid(command, nullptr, 0);
    EXPECT_EQ(lines, "up\nup\nup\n");

    const auto gone = [](std::uint64_t pid) {
        for (int i = 0; i < 1000 && platform::process_alive(pid); ++i) ::usleep(20'000);
        return !platform::process_alive(pid);
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].outlives) {
            EXPECT_TRUE(gone(servers[i])) << cases[i].name << ": its database still runs";
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].outlives) {
            EXPECT_TRUE(platform::process_alive(servers[i])) << cases[i].name << ": its database ended with the command";
        }
        // Whatever still runs (a failed expectation's too) ends with the test.
        ::kill(-static_cast<pid_t>(servers[i]), SIGKILL);
        EXPECT_TRUE(gone(servers[i]));
    }
}

}  // namespace
}  // namespace fennox::ops
