#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/hosts_owner.hpp"
#include "app/instance_lock.hpp"
#include "app/tests/in_child.hpp"
#include "app/tests/scoped_env.hpp"
#include "ca/ca_paths.hpp"
#include "ops/change/https_journal.hpp"
#include "ops/entrance/lifecycle_journal.hpp"
#include "ops/entrance/site_entrance.hpp"
#include "ops/site/create_site.hpp"
#include "ops/site/delete_site.hpp"
#include "ops/site/list_sites.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_processes.hpp"
#include "ops/site/site_state.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/site/status_now.hpp"
#include "ops/tests/ops_fixture.hpp"
#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/socket_owners.hpp"
#include "platform/spawn.hpp"
#include "store/tests/reserved_site_ports.hpp"

using namespace fennox;
using namespace fennox::ops;
using namespace fennox::test_support;
namespace fs = std::filesystem;
using fennox::test_support::ScopedEnv;

namespace {

// Nothing here may reach the network or the machine's hosts file: downloads go to a closed
// loopback port and the helper is a script that records its arguments and refuses.
class Lifecycle : public OpsTest {
protected:
    void SetUp() override {
        write_text(helper_, "#!/bin/sh\necho \"$@\" >> \"$0.args\"\nexit 1\n");
        fs::permissions(helper_, fs::perms::owner_all);
        OpsTest::SetUp();
    }

    std::string helper_args() { return read_text(helper_.string() + ".args"); }

    SiteStatus status_of(std::int64_t id) { return ctx().store.get_site(id).value().value().status; }

    fs::path helper_ = dir_ / "helper" / "fennox-helper";
    ScopedEnv mirror_{"FENNOX_MIRROR", "http://127.0.0.1:1"};
    ScopedEnv helper_env_{"FENNOX_HELPER", helper_.string()};
};

TEST_F(Lifecycle, AStartWhoseRuntimesCannotBeInstalledEndsWithStatusError) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    auto started = start_site(ctx(), site.id);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), AppError::Kind::Runtime) << started.error().message();
    EXPECT_EQ(status_of(site.id), SiteStatus::Error);
}

// A create that ends before WordPress is installed keeps its record; its error, and any later start,
// say that the site has no WordPress and how to finish, and the start runs nothing: what a create
// cut short left running ends.
TEST_F(Lifecycle, ASiteWhoseCreateEndedBeforeWordPressIsNeverReportedRunning) {
    CreateSiteRequest request;
    request.name = "blog";
    request.title = "Blog";
    request.admin_user = "admin";
    request.admin_password = "pw";
    request.admin_email = "admin@example.com";
    auto created = create_site(ctx(), request);
    ASSERT_FALSE(created);
    const std::string how = "blog has no WordPress installed: its create did not finish. Run `fennox delete blog`, "
                            "then create it again";
    EXPECT_THAT(created.error().message(), ::testing::EndsWith("\n" + how));
    EXPECT_THAT(created.error().message(), ::testing::StartsWith("runtime: "));
    const Site site = ctx().store.get_site_by_domain("blog.local").value().value();
    ASSERT_EQ(site.status, SiteStatus::Stopped);
    // The database server a create that was killed had started.
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    auto left = run_stand_in("mariadbd", site_dir, site_dir / "run" / "mariadb.pid");
    // Again, and once more after an unfinished change recorded it running (an import ends so).
    for (SiteStatus before : {SiteStatus::Stopped, SiteStatus::Stopped, SiteStatus::Running}) {
        ASSERT_TRUE(ctx().store.update_status(site.id, before));
        auto started = start_site(ctx(), site.id);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), AppError::provision(how));
        EXPECT_EQ(status_of(site.id), SiteStatus::Stopped);
        auto status = left.try_wait();
        EXPECT_TRUE(status && *status) << "what the create left still runs";
    }
}

TEST_F(Lifecycle, StopOfASiteWhoseServicesAreNotRunningSetsStopped) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    ASSERT_TRUE(ctx().store.update_status(site.id, SiteStatus::Running));
    auto stopped = stop_site(ctx(), site.id);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->status, "stopped");
    EXPECT_EQ(stopped->wp_version, unknown_wp_version);
    EXPECT_TRUE(stopped->warnings.empty());
    EXPECT_EQ(status_of(site.id), SiteStatus::Stopped);
}

TEST_F(Lifecycle, ServicesAreLiveOnlyWhileEveryPidFileNamesItsProcess) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    EXPECT_FALSE(site_services_live(ctx(), site));

    // Stand-ins in the runtime cache under the services' program names, working inside the site folder.
    auto children = run_site_stand_ins(site_dir);
    EXPECT_TRUE(site_services_live(ctx(), site));

    children[1].signal_group(SIGKILL);
    ASSERT_TRUE(children[1].wait());
    EXPECT_FALSE(site_services_live(ctx(), site));
}

// What `list` shows of a site: "running" only while all its services run and no stop or delete of
// it is at work, "starting" only while the very command that recorded the start (the writer its
// journal names, or the journal of the change the start is a step of) runs and holds the instance
// lock. A start or stop a killed command left is nobody's: not while another command holds the
// lock, not when a new process got the killed one's id, not when the journal names no writer; a
// stop or delete that nobody makes any more reads from what runs.
TEST_F(Lifecycle, AStatusReadsAsWhatRunsNowAndWhatTheFolderRecords) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    auto children = run_site_stand_ins(site_dir);

    // Another fennox command (a copy of this program) that holds the lock when asked to.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    std::optional<InstanceLock> ours;
    enum class Lock { Free, Ours, Another };
    const auto hold = [&](Lock lock) {
        ours.reset();
        fs::remove(ctx().paths.lock_file());
        if (lock == Lock::Ours) ours.emplace(InstanceLock::acquire(ctx().paths).value());
        if (lock == Lock::Another) write_text(ctx().paths.lock_file(), std::to_string(other));
    };

    enum class Journal { None, Start, Stop, Delete, Https };
    // Who the journal names as its writer: this process, a process that got this one's id after it
    // (another start time), or nobody (a journal of an older fennox).
    enum class Writer { Us, Reused, Unnamed };
    const auto record = [&](Journal journal, Writer writer) {
        fs::remove(lifecycle_journal_path(site_dir));
        fs::remove(https_journal_path(site_dir));
        fs::path file;
        switch (journal) {
            case Journal::None: return;
            case Journal::Start: ASSERT_TRUE(write_lifecycle_journal(site_dir, LifecycleChange::Start)); break;
            case Journal::Stop: ASSERT_TRUE(write_lifecycle_journal(site_dir, LifecycleChange::Stop)); break;
            case Journal::Delete: ASSERT_TRUE(write_lifecycle_journal(site_dir, LifecycleChange::Delete)); break;
            case Journal::Https: ASSERT_TRUE(write_https_journal(site_dir, {true, true})); break;
        }
        file = journal == Journal::Https ? https_journal_path(site_dir) : lifecycle_journal_path(site_dir);
        auto doc = nlohmann::json::parse(read_text(file));
        ASSERT_EQ(doc.at("written_by").at("pid").get<std::uint32_t>(), platform::current_pid());
        if (writer == Writer::Unnamed) doc.erase("written_by");
        if (writer == Writer::Reused) doc["written_by"]["started"] = doc["written_by"]["started"].get<std::uint64_t>() + 1;
        write_text(file, doc.dump());
    };

    // What of the site's stand-ins runs: all three, all but the web server (a stop killed after it
    // ended the web server, which goes first), or none.
    enum class Runs { All, AllButWeb, None };
    struct Case {
        SiteStatus stored;
        Journal journal;
        Writer writer;
        Runs runs;
        Lock lock;
        SiteStatus shown;
    };
    using J = Journal;
    using W = Writer;
    using S = SiteStatus;
    using R = Runs;
    const std::vector<Case> cases = {
        {S::Running, J::None, W::Us, R::All, Lock::Free, S::Running},
        // A stop or delete at work reads stopped: what still runs is on its way out.
        {S::Running, J::Stop, W::Us, R::All, Lock::Ours, S::Stopped},
        {S::Running, J::Delete, W::Us, R::All, Lock::Ours, S::Stopped},
        // One that was killed before it ended anything: the site serves, and reads so, whoever holds
        // the lock meanwhile, until the next command that names the site finishes it.
        {S::Running, J::Stop, W::Us, R::All, Lock::Free, S::Running},
        {S::Running, J::Delete, W::Us, R::All, Lock::Free, S::Running},
        {S::Running, J::Stop, W::Us, R::All, Lock::Another, S::Running},
        {S::Running, J::Stop, W::Reused, R::All, Lock::Ours, S::Running},
        {S::Running, J::Delete, W::Unnamed, R::All, Lock::Ours, S::Running},
        // Killed after it stored its outcome, it reads as stored.
        {S::Stopped, J::Stop, W::Us, R::All, Lock::Free, S::Stopped},
        // The start at work, and the same journal once its writer no longer holds the lock.
        {S::Starting, J::Start, W::Us, R::All, Lock::Ours, S::Starting},
        {S::Starting, J::Start, W::Us, R::All, Lock::Free, S::Stopped},
        // A start that was killed, while another command holds the lock.
        {S::Stopped, J::Start, W::Reused, R::All, Lock::Another, S::Stopped},
        {S::Starting, J::Start, W::Us, R::All, Lock::Another, S::Stopped},
        // Its id taken by a process that holds the lock now.
        {S::Starting, J::Start, W::Reused, R::All, Lock::Ours, S::Stopped},
        {S::Starting, J::Start, W::Unnamed, R::All, Lock::Ours, S::Stopped},
        // A start that is a step of another change: that change's journal names the command.
        {S::Starting, J::Https, W::Us, R::All, Lock::Ours, S::Starting},
        {S::Starting, J::Https, W::Us, R::All, Lock::Another, S::Stopped},
        {S::Starting, J::Https, W::Reused, R::All, Lock::Ours, S::Stopped},
        {S::Stopped, J::None, W::Us, R::All, Lock::Free, S::Stopped},
        // A stop killed half-way, the web server ended and PHP and the database still running: not
        // "running", which means all three, at work or not.
        {S::Running, J::Stop, W::Us, R::AllButWeb, Lock::Free, S::Stopped},
        {S::Running, J::Delete, W::Unnamed, R::AllButWeb, Lock::Another, S::Stopped},
        {S::Running, J::Stop, W::Us, R::AllButWeb, Lock::Ours, S::Stopped},
        {S::Running, J::None, W::Us, R::AllButWeb, Lock::Free, S::Stopped},
        // Live no more from here on.
        {S::Starting, J::None, W::Us, R::None, Lock::Ours, S::Stopped},
        {S::Stopped, J::Start, W::Us, R::None, Lock::Ours, S::Starting},
        {S::Error, J::None, W::Us, R::None, Lock::Free, S::Error},
        // The services died (a killed stop's, a machine that restarted).
        {S::Running, J::None, W::Us, R::None, Lock::Free, S::Stopped},
        {S::Running, J::None, W::Us, R::None, Lock::Another, S::Stopped},
        {S::Running, J::Stop, W::Us, R::None, Lock::Free, S::Stopped},
        {S::Error, J::Stop, W::Unnamed, R::None, Lock::Free, S::Error},
    };
    // Stand-ins end in stop order, the web server first; none comes back.
    const auto end_stand_ins = [&](std::size_t count) {
        for (std::size_t i = children.size() - count; i < children.size(); ++i) {
            if (!children[i].group_alive()) continue;
            children[i].signal_group(SIGKILL);
            ASSERT_TRUE(children[i].wait());
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} journal {} writer {} runs {} lock {}", site_status_str(c.stored),
                                 static_cast<int>(c.journal), static_cast<int>(c.writer), static_cast<int>(c.runs),
                                 static_cast<int>(c.lock)));
        if (c.runs == Runs::AllButWeb) end_stand_ins(1);
        if (c.runs == Runs::None) end_stand_ins(children.size());
        // children: the database, PHP and the web server.
        ASSERT_EQ(children.front().group_alive(), c.runs != Runs::None);
        ASSERT_EQ(children.back().group_alive(), c.runs == Runs::All);
        record(c.journal, c.writer);
        hold(c.lock);
        Site now = site;
        now.status = c.stored;
        const SiteNow shown = site_now(ctx(), now);
        EXPECT_EQ(shown.status, c.shown);
        EXPECT_EQ(shown.warning, std::nullopt);
    }
    hold(Lock::Free);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// `list` reads every record before it reads each site's folder. A start that ends in between
// stores its outcome and removes its journal: the "starting" that `list` read is then nobody's, and
// the status stored now tells what the site is.
TEST_F(Lifecycle, AStartThatEndsWhileListReadsReadsAsItsOutcome) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    auto children = run_site_stand_ins(site_dir);
    struct Case {
        SiteStatus stored_now;
        bool live;
        SiteStatus shown;
    };
    using S = SiteStatus;
    const std::vector<Case> cases = {
        {S::Running, true, S::Running},
        {S::Error, true, S::Error},
        // A start still "starting" whose command is gone: a killed one.
        {S::Starting, true, S::Stopped},
        {S::Stopped, true, S::Stopped},
        // Stored "running", yet its services are gone by now.
        {S::Running, false, S::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("stored now {} live {}", site_status_str(c.stored_now), c.live));
        if (!c.live) {
            for (auto& child : children) {
                child.signal_group(SIGKILL);
                ASSERT_TRUE(child.wait());
            }
        }
        ASSERT_TRUE(ctx().store.update_status(site.id, c.stored_now));
        Site read_by_list = site;
        read_by_list.status = SiteStatus::Starting;
        const SiteNow shown = site_now(ctx(), read_by_list);
        EXPECT_EQ(shown.status, c.shown);
        EXPECT_EQ(shown.warning, std::nullopt);
    }
}

// Whether `pid` holds a listening socket on `port`.
bool listens_on(std::uint32_t pid, std::uint16_t port) {
    const auto pids = platform::listeners_on_port(port);
    return std::ranges::find(pids, pid) != pids.end();
}

// A stand-in for a site's server: the mail catcher stand-in (it listens on each address given after
// --smtp) copied to `exe`, working in `cwd`, listening on `ports` (reserved ones, which no test
// running beside this one takes meanwhile). No pid file names it. The test fails here when the
// stand-in did not come to hold every port.
platform::ChildProcess serve_on(const fs::path& exe, const fs::path& cwd, const std::vector<std::uint16_t>& ports) {
    fs::create_directories(exe.parent_path());
    fs::create_directories(cwd);
    if (!fs::exists(exe)) fs::copy_file(FAKE_MAILPIT, exe);
    platform::SpawnOptions options;
    options.program = exe;
    for (std::uint16_t port : ports) options.args.insert(options.args.end(), {"--smtp", fmt::format("127.0.0.1:{}", port)});
    options.cwd = cwd;
    auto child = platform::spawn(options);
    if (!child) {
        ADD_FAILURE() << exe.string() << " did not start: " << child.error().message();
        std::abort();
    }
    const auto all_held = [&] {
        return std::ranges::all_of(ports, [&](std::uint16_t port) { return listens_on(static_cast<std::uint32_t>(child->pid()), port); });
    };
    bool gone = false;
    for (int i = 0; i < 500 && !all_held() && !gone; ++i) {
        auto status = child->try_wait();
        gone = status && *status;
        if (!gone) ::usleep(10'000);
    }
    EXPECT_TRUE(all_held()) << exe.string() << " does not hold all of its ports";
    return std::move(*child);
}

bool ended(platform::ChildProcess& child) {
    auto status = child.wait_for(std::chrono::seconds(10));
    return status && *status;
}

bool runs(platform::ChildProcess& child) {
    auto status = child.try_wait();
    return status && !*status;
}

// The stop ends every process of the site it finds on the site's ports, also without a pid file
// (the mail catcher's, whose two ports were not looked at) and with the site's folder moved away,
// but never a process of another site's folder or of a program outside the runtime cache. A port
// such a program holds is a warning that names it: the stop itself went through.
TEST_F(Lifecycle, AStopEndsWhatRunsOfTheSiteOnItsPortsAndNamesWhatElseHoldsThem) {
    const std::uint16_t http = reserve_site_ports();
    ASSERT_NE(http, 0);
    const auto at = [&](unsigned offset) { return static_cast<std::uint16_t>(http + offset); };
    const Site site = store_site(new_site("blog", http, at(10000)));
    store_site(new_site("shop", static_cast<std::uint16_t>(http + 5), static_cast<std::uint16_t>(http + 10005)));
    ASSERT_TRUE(ctx().store.update_status(site.id, SiteStatus::Running));
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    const fs::path shop_dir = ctx().paths.sites_dir() / "shop";
    const fs::path cache = ctx().paths.runtimes_dir();
    // The site has a mail catcher: its two ports are the site's.
    const fs::path mailpit = ctx().paths.mailpit_dir() / "1.28.0" / "mailpit";

    auto mail = serve_on(mailpit, site_dir, {at(3000), at(4000)});
    auto moved_db = serve_on(cache / "stand-ins" / "mariadbd", dir_ / "moved" / "db", {at(2000)});
    auto other_sites_php = serve_on(cache / "stand-ins" / "php-cgi", shop_dir, {at(1000)});
    auto users_nginx = serve_on(dir_ / "bin" / "nginx", site_dir, {http});

    auto stopped = stop_site(ctx(), site.id);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_TRUE(ended(mail));
    EXPECT_TRUE(ended(moved_db));
    EXPECT_TRUE(runs(other_sites_php));
    EXPECT_TRUE(runs(users_nginx));
    EXPECT_EQ(status_of(site.id), SiteStatus::Stopped);
    EXPECT_THAT(stopped->warnings,
                ::testing::ElementsAre(fmt::format(
                    "another program listens on ports of blog: 127.0.0.1:{} (web server; {}, pid {}, running from the "
                    "site's folder), 127.0.0.1:{} (PHP; {}, pid {}, running from {}); blog cannot start until they are "
                    "free",
                    http, (dir_ / "bin" / "nginx").string(), users_nginx.pid(), at(1000),
                    (cache / "stand-ins" / "php-cgi").string(), other_sites_php.pid(), shop_dir.string())));
    EXPECT_FALSE(fs::exists(site_dir / "lifecycle.json"));

    // Once they are gone, a stop of the stopped site says nothing more.
    users_nginx.signal_group(SIGKILL);
    other_sites_php.signal_group(SIGKILL);
    ASSERT_TRUE(ended(users_nginx));
    ASSERT_TRUE(ended(other_sites_php));
    auto again = stop_site(ctx(), site.id);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_THAT(again->warnings, ::testing::IsEmpty());
}

// Before a database move reads the data, what writes to it ends wherever it is found: a web server
// and PHP that no pid file names are found on the site's ports. The database itself runs on.
TEST_F(Lifecycle, WhatWritesToTheDatabaseEndsAlsoWithoutItsPidFilesWhileTheDatabaseRunsOn) {
    const std::uint16_t http = reserve_site_ports();
    ASSERT_NE(http, 0);
    const auto at = [&](unsigned offset) { return static_cast<std::uint16_t>(http + offset); };
    const Site site = store_site(new_site("blog", http, at(10000)));
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    const fs::path cache = ctx().paths.runtimes_dir();
    auto web = serve_on(cache / "stand-ins" / "nginx", site_dir, {http});
    auto php = serve_on(cache / "stand-ins" / "php-cgi", site_dir, {at(1000)});
    auto db = serve_on(cache / "stand-ins" / "mariadbd", site_dir / "db", {at(2000)});

    auto env = site_runtime_env(ctx(), site);
    ASSERT_TRUE(env) << env.error().message();
    auto stopped = stop_site_front_everywhere(ctx(), site, *env);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_TRUE(ended(web));
    EXPECT_TRUE(ended(php));
    EXPECT_TRUE(runs(db));
    db.signal_group(SIGKILL);
    EXPECT_TRUE(ended(db));
}

// A site whose folder was moved away by hand took its pid files with it: its services, still
// serving from the new place, are found on the site's ports. `list` reads its status from them and
// says that the folder is missing; a delete ends them before the record goes.
TEST_F(Lifecycle, ASiteWhoseFolderWasMovedAwayIsListedByItsPortsAndItsDeleteEndsItsServices) {
    const std::uint16_t http = reserve_site_ports();
    ASSERT_NE(http, 0);
    const auto at = [&](unsigned offset) { return static_cast<std::uint16_t>(http + offset); };
    const Site site = store_site(new_site("moved", http, at(10000)));
    ASSERT_TRUE(ctx().store.update_status(site.id, SiteStatus::Running));
    const fs::path cache = ctx().paths.runtimes_dir();
    const fs::path away = dir_ / "elsewhere";
    const std::string missing = "the folder of site moved is missing: " + (ctx().paths.sites_dir() / "moved").string();
    const std::string way_out = " \u2014 put it back, or remove the site with `fennox delete moved`";
    const auto listed = [&] {
        auto views = list_site_views(ctx());
        EXPECT_TRUE(views);
        return views && views->size() == 1 ? views->front() : SiteView{};
    };
    write_text(away / "app" / "index.php", "<?php");
    EXPECT_EQ(listed().status, "stopped");
    EXPECT_THAT(listed().warnings, ::testing::ElementsAre(missing + way_out));

    auto db = serve_on(cache / "stand-ins" / "mariadbd", away / "db", {at(2000)});
    EXPECT_EQ(listed().status, "stopped") << "only the database answers";
    EXPECT_THAT(listed().warnings,
                ::testing::ElementsAre(missing + "; still answering on its ports: mariadb" + way_out));
    auto php = serve_on(cache / "stand-ins" / "php", away, {at(1000)});
    auto web = serve_on(cache / "stand-ins" / "nginx", away, {http});
    write_text(away / "run" / "mariadb.pid", std::to_string(db.pid()));
    EXPECT_EQ(listed().status, "running");
    EXPECT_THAT(listed().warnings,
                ::testing::ElementsAre(missing + "; still answering on its ports: nginx, php, mariadb" + way_out));

    auto entry = enter_site(ctx(), site.id, EntryPurpose::Delete);
    ASSERT_TRUE(entry) << entry.error().message();
    ASSERT_TRUE(delete_site(ctx(), *entry));
    EXPECT_TRUE(ended(db));
    EXPECT_TRUE(ended(php));
    EXPECT_TRUE(ended(web));
    EXPECT_FALSE(ctx().store.get_site(site.id).value());
    EXPECT_TRUE(fs::exists(away / "app" / "index.php")) << "what was moved away is the user's";
}

// A create stores the record before it makes the folder, a delete removes the folder before the
// record: while such a command holds the instance lock, `list` gives no advice about the missing
// folder that would only meet the lock. Once no command is at work, it does.
TEST_F(Lifecycle, AMissingFolderIsNoAdviceWhileACommandIsAtWork) {
    store_site(new_site("blog", 18080, 28080));
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto listed = [&] {
        auto views = list_site_views(ctx());
        EXPECT_TRUE(views);
        return views && views->size() == 1 ? views->front() : SiteView{};
    };
    write_text(ctx().paths.lock_file(), std::to_string(other));
    EXPECT_EQ(listed().status, "stopped");
    EXPECT_THAT(listed().warnings, ::testing::IsEmpty());

    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(listed().status, "stopped");
    EXPECT_THAT(listed().warnings,
                ::testing::ElementsAre("the folder of site blog is missing: " +
                                       (ctx().paths.sites_dir() / "blog").string() +
                                       " \u2014 put it back, or remove the site with `fennox delete blog`"));
}

TEST_F(Lifecycle, AMissingRecord) {
    EXPECT_EQ(start_site(ctx(), 42).error(), AppError::not_found("site 42"));
    EXPECT_EQ(stop_site(ctx(), 42).error(), AppError::not_found("site 42"));
    EXPECT_EQ(site_was_removed(std::nullopt, 7).error(), AppError::not_found("site 7 was removed"));
    // Delete of a record that is gone deletes the absent row and refreshes the front proxy only.
    EXPECT_TRUE(delete_site(ctx(), 42));
    EXPECT_EQ(helper_args(), "");
}

TEST_F(Lifecycle, DeleteRemovesTheFoldersTheHostsEntryAndTheRecord) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    const Site other = store_site(new_site("shop", 18081, 28081));
    // The site's line keyed with this data folder's owner id, and a line of the older form.
    const auto owner = access::ensure_hosts_owner(ctx().paths.data_dir);
    ASSERT_TRUE(owner) << owner.error();
    const fs::path hosts = dir_ / "hosts";
    write_text(hosts, "# BEGIN fennox managed block\n127.0.0.1 blog.local # site:" + std::to_string(site.id) + "\n" +
                          "127.0.0.1 blog.local # site:" + std::to_string(site.id) + "@" + *owner +
                          "\n# END fennox managed block\n");
    ScopedEnv hosts_env("FENNOX_HOSTS_PATH", hosts.string());
    ScopedEnv no_sudo("SUDO_UID", std::nullopt);
    ScopedEnv no_pkexec("PKEXEC_UID", std::nullopt);
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    const fs::path cert_dir = ca::site_cert_path(ctx().ca_dir, "blog.local").parent_path();
    write_text(site_dir / "app" / "wp-includes" / "version.php", "<?php\n$wp_version = '6.8.2';\n");
    write_text(cert_dir / "cert.pem", "x");
    write_text(ctx().paths.sites_dir() / "shop" / "app" / "index.php", "x");
    // A link inside the site to a folder outside it: the link goes, its target stays.
    write_text(dir_ / "outside" / "keep.txt", "x");
    fs::create_directory_symlink(dir_ / "outside", site_dir / "app" / "uploads");

    auto deleted = delete_site(ctx(), site.id);
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(site_dir)));
    EXPECT_FALSE(fs::exists(cert_dir));
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep.txt"));
    EXPECT_TRUE(fs::exists(ctx().paths.sites_dir() / "shop" / "app" / "index.php"));
    EXPECT_FALSE(ctx().store.get_site(site.id).value());
    EXPECT_TRUE(ctx().store.get_site(other.id).value());
    // The helper refused; the delete went on, and says which lines stay and how to remove each by
    // hand. Only root's fennox reads the file the variable names.
    if (::geteuid() == 0) {
        const std::string own = std::to_string(site.id) + "@" + *owner;
        const std::string older = std::to_string(site.id);
        EXPECT_EQ(helper_args(), "remove-hosts-entry --site-id " + own + "\nremove-hosts-entry --site-id " + older + "\n");
        using ::testing::AllOf;
        using ::testing::EndsWith;
        using ::testing::StartsWith;
        const std::string stays = "blog.local stays in the hosts file \u2014 helper produced no usable response";
        EXPECT_THAT(*deleted,
                    ::testing::ElementsAre(
                        AllOf(StartsWith(stays), EndsWith(" \u2014 run this once: " + helper_.string() +
                                                          " remove-hosts-entry --site-id " + own)),
                        AllOf(StartsWith(stays), EndsWith(" \u2014 run this once: " + helper_.string() +
                                                          " remove-hosts-entry --site-id " + older))));
    } else {
        EXPECT_EQ(*deleted, DeleteWarnings{});
    }
}

// A delete that cannot empty the site folder (a read-only mount inside it for root, a folder the
// user may not change otherwise) has already stopped the services: the record, which stays, says
// "stopped", and the error names the entry that stood in the way.
TEST_F(Lifecycle, AFailedDeleteLeavesTheRecordStoppedAndNamesWhatStayed) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    ASSERT_TRUE(ctx().store.update_status(site.id, SiteStatus::Running));
    const fs::path site_dir = ctx().paths.sites_dir() / "blog";
    const fs::path locked = site_dir / "app" / "locked";
    write_text(site_dir / "app" / "index.php", "x");
    write_text(locked / "kept.txt", "x");
    const bool root = ::geteuid() == 0;
    if (!root) fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);

    // In a child with a mount namespace of its own, where root can make `locked` read-only.
    const auto text = test_support::text_from_child(
        [&] {
            return !root || (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             ::mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                             ::mount(nullptr, locked.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        },
        [&] {
            auto context = AppContext::open_at(paths());
            if (!context) return std::string("could not open the context");
            auto deleted = delete_site(**context, site.id);
            return deleted ? std::string() : deleted.error().message();
        });
    if (!root) fs::permissions(locked, fs::perms::owner_all);
    if (!text) GTEST_SKIP() << "no private mount namespace here";

    const std::string why = root ? "Read-only file system (os error 30)" : "Permission denied (os error 13)";
    EXPECT_EQ(*text, "internal: could not remove " + (locked / "kept.txt").string() + ": " + why);
    EXPECT_EQ(status_of(site.id), SiteStatus::Stopped);
    EXPECT_TRUE(fs::exists(locked / "kept.txt"));
}

TEST_F(Lifecycle, DeleteOfASiteWhoseFolderNeverExisted) {
    const Site site = store_site(new_site("blog", 18080, 28080));
    EXPECT_TRUE(delete_site(ctx(), site.id));
    EXPECT_FALSE(ctx().store.get_site(site.id).value());
}

TEST_F(Lifecycle, ACertificateFolderOutsideTheCaFolderIsLeftAlone) {
    // A domain that is not a host name maps to one reserved folder; nothing outside ca is touched.
    EXPECT_TRUE(delete_site_folder(ctx(), "blog", "../../escape"));
    EXPECT_TRUE(fs::exists(ctx().paths.data_dir));
}

}  // namespace
