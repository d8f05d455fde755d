#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/tests/in_child.hpp"

#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "supervisor/reap.hpp"
#include "test_support.hpp"

using namespace fennox::supervisor;
using namespace fennox::supervisor::test;
using namespace std::chrono_literals;
using fennox::test_support::become_ordinary_user;
namespace fs = std::filesystem;

namespace {

class Reap : public ::testing::Test {
protected:
    fs::path site() const { return root_.path() / "site"; }
    fs::path pid_file() const { return site() / "run" / "php.pid"; }

    void SetUp() override {
        fs::create_directories(site() / "db");
        fs::create_directories(root_.path() / "other-site");
    }

    LeftoverService leftover(std::chrono::milliseconds grace = 2s) const {
        return LeftoverService{pid_file(), {kFakeService}, {}, {}, site(), grace};
    }

    TempDir root_;
};

bool alive(std::uint32_t pid) { return fennox::platform::process_alive(pid); }

}  // namespace

TEST_F(Reap, MissingFileDoesNothing) { EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::NoFile); }

TEST_F(Reap, GarbagePidFilesAreDeleted) {
    for (const char* text : {"", "abc", "-5", "4294967296", "12 34", "0"}) {
        SCOPED_TRACE(text);
        write_text(pid_file(), text);
        EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::Stale);
        EXPECT_FALSE(fs::exists(pid_file()));
    }
}

TEST_F(Reap, AMatchingServiceAndItsGroupAreEnded) {
    auto child = spawn_fake(site(), {"--grandchild", (site() / "gc.pid").string()});
    auto grandchild = read_pid(site() / "gc.pid");
    // Written by hand with the blanks and "+" a reader accepts.
    write_text(pid_file(), "  +" + std::to_string(child.pid()) + "\r\n");
    EXPECT_EQ(trusted_leftover_pid(leftover()), child.pid());

    EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::Ended);
    EXPECT_FALSE(fs::exists(pid_file()));
    // It ended by itself on SIGTERM, not killed.
    auto status = child.wait_for(5s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->code, 0);
    EXPECT_TRUE(wait_until([&] { return !alive(grandchild); }));
}

TEST_F(Reap, AServiceThatIgnoresSigtermIsKilledAfterItsGrace) {
    auto child = spawn_fake(site(), {"--ignore-term", "--grandchild", (site() / "gc.pid").string()});
    auto grandchild = read_pid(site() / "gc.pid");
    write_pid_file(pid_file(), child.pid());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reap_leftover_service(leftover(300ms)), ReapOutcome::Ended);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    auto status = child.wait_for(5s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->signal, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return !alive(grandchild); }));
}

// The lead process was killed and collected; a copy of it (an nginx worker, php-cgi's children)
// lives on in its process group, beside a helper of another program.
TEST_F(Reap, WhenTheLeadProcessIsGoneTheServiceProcessesOfItsGroupAreEnded) {
    auto child = spawn_fake(site(), {"--grandchild", (site() / "gc.pid").string(), "--helper",
                                     (site() / "helper.pid").string(), "/bin/sleep", "600"});
    auto grandchild = read_pid(site() / "gc.pid");
    auto helper = read_pid(site() / "helper.pid");
    write_pid_file(pid_file(), child.pid());
    ASSERT_EQ(fennox::platform::signal_process(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait());
    ASSERT_TRUE(alive(grandchild));

    EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::Ended);
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_TRUE(wait_until([&] { return !alive(grandchild); }));
    // The helper is not the service: left alone.
    EXPECT_TRUE(alive(helper));

    // Only the helper is left of the group: nothing more is ended.
    write_pid_file(pid_file(), child.pid());
    EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::Stale);
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_TRUE(alive(helper));
    fennox::platform::signal_process(helper, SIGKILL);
}

// A pid that now names, or a group that now holds, a process passing the old name-and-folder check
// without being the site's: the user's own PHP, started from the site's app folder (as a developer
// runs PHP or WP-CLI there), or a program that shares the service's process group. Only the
// site's runtime (a program of the service's name inside the runtime cache) is ended; the group is
// signalled only when all of it is the service's.
TEST_F(Reap, OnlyTheSitesOwnRuntimeIsEndedNeverAGroupMateOrTheUsersOwnProgram) {
    const fs::path runtimes = root_.path() / "runtimes";
    const fs::path site_php = runtimes / "php" / "8.1.33" / "bin" / "php8.1";
    const fs::path users_php = root_.path() / "home" / "bin" / "php8.2";
    for (const auto& exe : {site_php, users_php}) {
        fs::create_directories(exe.parent_path());
        fs::copy_file(kFakeService, exe);
    }
    fs::create_directories(site() / "app");
    // The planned program is another version; a leftover of the site's runs another build of it.
    LeftoverService service{pid_file(), {runtimes / "php" / "8.2.29" / "bin" / "php-cgi8.2"}, {"php", "php-cgi"},
                            runtimes, site(), 2s};

    struct Started {
        fennox::platform::ChildProcess lead;
        std::vector<std::uint32_t> ended;
        std::vector<std::uint32_t> spared;
    };
    struct Row {
        const char* what;
        std::function<Started()> start;
        ReapOutcome outcome;
    };
    const fs::path mate = site() / "mate.pid";
    // A program the fake service starts in its group runs the fake's own file until it has replaced
    // it: until then the group is all the site's runtime, and a reap would rightly take it along.
    const auto runs_program = [](std::uint32_t pid, const fs::path& program) {
        return wait_until([&] {
            auto exe = fennox::platform::process_exe(pid);
            return exe && exe->path == program;
        });
    };
    const std::vector<Row> rows{
        {"the user's own PHP in the site's app folder, with a program in its group",
         [&] {
             auto php = spawn_fake(site() / "app", {"--helper", mate.string(), "/bin/sleep", "600"}, users_php);
             auto sleep = read_pid(mate);
             EXPECT_TRUE(runs_program(sleep, fs::canonical("/bin/sleep")));
             auto pid = php.pid();
             return Started{std::move(php), {}, {pid, sleep}};
         },
         ReapOutcome::Stale},
        {"the site's PHP sharing its group with another program",
         [&] {
             auto php = spawn_fake(site(), {"--helper", mate.string(), "/bin/sleep", "600"}, site_php);
             auto sleep = read_pid(mate);
             EXPECT_TRUE(runs_program(sleep, fs::canonical("/bin/sleep")));
             auto pid = php.pid();
             return Started{std::move(php), {pid}, {sleep}};
         },
         ReapOutcome::Ended},
        {"what the site's PHP left in its group beside the user's own PHP",
         [&] {
             auto php = spawn_fake(site(),
                                   {"--grandchild", (site() / "gc.pid").string(), "--helper", mate.string(),
                                    users_php.string(), "--print-fds"},
                                   site_php);
             auto grandchild = read_pid(site() / "gc.pid");
             auto users = read_pid(mate);
             EXPECT_TRUE(runs_program(users, users_php));
             EXPECT_EQ(fennox::platform::signal_process(php.pid(), SIGKILL), 0);
             EXPECT_TRUE(php.wait());
             return Started{std::move(php), {grandchild}, {users}};
         },
         ReapOutcome::Ended},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(mate);
        fs::remove(site() / "gc.pid");
        auto started = row.start();
        write_pid_file(pid_file(), started.lead.pid());
        EXPECT_EQ(reap_leftover_service(service), row.outcome);
        EXPECT_FALSE(fs::exists(pid_file()));
        for (auto pid : started.ended) EXPECT_TRUE(wait_until([&] { return !alive(pid); })) << pid;
        std::this_thread::sleep_for(100ms);
        for (auto pid : started.spared) EXPECT_TRUE(alive(pid)) << pid;
        // Our own test processes, by id.
        for (auto pid : started.spared) fennox::platform::signal_process(pid, SIGKILL);
    }
}

TEST(ProgramName, MatchesTheNameOrTheNameWithAVersion) {
    struct Row {
        const char* name;
        const char* file;
        bool matches;
    };
    for (const auto& row : {Row{"php-cgi", "php-cgi", true}, Row{"php-cgi", "php-cgi8.2", true},
                            Row{"php", "php8", true}, Row{"nginx", "nginx", true}, Row{"php", "php-cgi", false},
                            Row{"php", "php-cgi8.2", false}, Row{"php-cgi", "php-cgi8.2x", false},
                            Row{"php-cgi", "php-cgi.8", false}, Row{"nginx", "nginx-debug", false},
                            Row{"nginx", "ngin", false}, Row{"", "nginx", false}}) {
        EXPECT_EQ(program_name_matches(row.name, row.file), row.matches) << row.name << " / " << row.file;
    }
}

TEST_F(Reap, ADatabaseThatMovedIntoItsDataFolderStillMatches) {
    auto child = spawn_fake(site(), {"--chdir", (site() / "db").string()});
    ASSERT_TRUE(wait_until([&] { return fennox::platform::process_cwd(child.pid()) == site() / "db"; }));
    write_pid_file(pid_file(), child.pid());
    EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::Ended);
}

TEST_F(Reap, MatchingByExecutableFileName) {
    auto child = spawn_fake(site(), {});
    write_pid_file(pid_file(), child.pid());
    LeftoverService by_name{pid_file(), {}, {"fake_service"}, kFakeService.parent_path(), site(), 2s};
    EXPECT_EQ(trusted_leftover_pid(by_name), child.pid());
    by_name.program_names = {"mariadbd"};
    EXPECT_EQ(trusted_leftover_pid(by_name), std::nullopt);
    // The name alone is not enough: the executable must lie in the runtime folder.
    by_name.program_names = {"fake_service"};
    by_name.program_names_inside = site();
    EXPECT_EQ(trusted_leftover_pid(by_name), std::nullopt);
}

TEST_F(Reap, AnExecutableReplacedSinceItStartedStillMatchesItsPath) {
    fs::path copy = root_.path() / "bin" / "php-cgi";
    fs::create_directories(copy.parent_path());
    fs::copy_file(kFakeService, copy);
    auto child = spawn_fake(site(), {}, copy);
    // An upgrade of the runtime replaces the file; the kernel then shows the path with " (deleted)".
    fs::remove(copy);
    write_pid_file(pid_file(), child.pid());
    LeftoverService service{pid_file(), {copy}, {}, {}, site(), 2s};
    EXPECT_EQ(reap_leftover_service(service), ReapOutcome::Ended);
}

// Each row leaves a live process that must not be touched; only the pid file goes.
TEST_F(Reap, UntrustedProcessesAreLeftAloneAndTheFileDeleted) {
    struct Row {
        const char* what;
        std::function<fennox::platform::ChildProcess()> start;
    };
    std::vector<Row> rows{
        {"another program", [&] { return spawn_fake(site(), {"60"}, "/bin/sleep"); }},
        {"the same program in another site folder", [&] { return spawn_fake(root_.path() / "other-site", {}); }},
        {"the same program in the site folder's parent", [&] { return spawn_fake(root_.path(), {}); }},
    };
    if (::getuid() == 0 && fs::exists("/usr/bin/setpriv")) {
        rows.push_back({"the same program run by another user", [&] {
                            fs::permissions(root_.path(), fs::perms::all, fs::perm_options::add);
                            fs::permissions(site(), fs::perms::all, fs::perm_options::add);
                            fs::path copy = root_.path() / "fake_service";
                            if (!fs::exists(copy)) fs::copy_file(kFakeService, copy);
                            fs::permissions(copy, fs::perms::all, fs::perm_options::add);
                            fennox::platform::SpawnOptions o;
                            o.program = "/usr/bin/setpriv";
                            o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
                            o.cwd = site();
                            o.new_session = true;
                            auto c = fennox::platform::spawn(o);
                            EXPECT_TRUE(c);
                            // setpriv execs the service in place; wait until it has.
                            wait_until([&] {
                                auto exe = fennox::platform::process_exe(c->pid());
                                return exe && exe->path == copy;
                            });
                            return std::move(*c);
                        }});
    }
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto child = row.start();
        LeftoverService service = leftover();
        service.programs.push_back(root_.path() / "fake_service");
        write_pid_file(pid_file(), child.pid());
        EXPECT_EQ(trusted_leftover_pid(service), std::nullopt);
        EXPECT_EQ(reap_leftover_service(service), ReapOutcome::Stale);
        EXPECT_FALSE(fs::exists(pid_file()));
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(alive(child.pid()));
    }
}

// A service the kernel hides from its own user (an nginx that an earlier build started from the
// runtime cache's file once it carried the port capability; here a stand-in that makes itself
// undumpable, as such a program is) shows neither its program nor its folder nor its descriptors.
// Its command line names both, and the workers it started are its own: it is trusted and ended
// with them. A hidden process whose command line names another site, names the site folder other
// than as its prefix, or names a program from elsewhere, is not; nor is a worker of such a one.
// Root may look into every process, so the checks run as an ordinary user (65534) there.
TEST_F(Reap, AHiddenServiceIsKnownByItsCommandLineAndEndedWithItsWorkers) {
    const fs::path runtimes = root_.path() / "runtimes";
    const fs::path nginx = runtimes / "nginx" / "1.30.4" / "nginx";
    const fs::path elsewhere = root_.path() / "elsewhere" / "nginx";
    for (const auto& exe : {nginx, elsewhere}) {
        fs::create_directories(exe.parent_path());
        fs::copy_file(kFakeService, exe);
    }
    fs::create_directories(site() / "run");
    for (const auto& dir : {root_.path(), runtimes, runtimes / "nginx", nginx.parent_path(), elsewhere.parent_path()}) {
        fs::permissions(dir, fs::perms(0755));
    }
    for (const auto& dir : {site(), site() / "run", site() / "db", root_.path() / "other-site"}) {
        fs::permissions(dir, fs::perms(0777));
    }
    const fs::path worker_file = site() / "worker.pid";
    const std::string site_dir = site().string();
    const std::string other_dir = (root_.path() / "other-site").string();
    struct Row {
        const char* what;
        fs::path program;
        std::vector<std::string> args;
        // The pid file names the worker the process started rather than the process itself.
        bool names_worker = false;
    };
    // Its workers' title names nothing, as nginx's do.
    const std::vector<std::string> worker = {"--worker-title", "nginx: worker process", "--grandchild",
                                             worker_file.string()};
    auto with_worker = [&](std::vector<std::string> args) {
        args.insert(args.end(), worker.begin(), worker.end());
        return args;
    };
    const std::vector<Row> rows{
        {"the site's nginx", nginx, with_worker({"-p", site_dir, "--hide"})},
        {"another site's nginx", nginx, {"-p", other_dir, "--hide"}},
        {"a worker of another site's nginx", nginx, with_worker({"-p", other_dir, "--hide"}), true},
        {"an nginx naming the site folder otherwise", nginx, {"--stdout", site_dir, "--hide"}},
        {"a program from elsewhere", elsewhere, {"-p", site_dir, "--hide"}},
    };
    LeftoverService service{pid_file(), {}, {"nginx"}, runtimes, site(), 2s};
    service.folder_option = "-p";

    auto outcome = fennox::test_support::text_from_child(become_ordinary_user, [&]() -> std::string {
        std::string out;
        for (const auto& row : rows) {
            fs::remove(worker_file);
            auto lead = spawn_fake(site(), row.args, row.program);
            const bool works = std::ranges::find(row.args, "--grandchild") != row.args.end();
            const std::uint32_t worker_pid = works ? read_pid(worker_file) : 0;
            const bool hidden = wait_until([&] { return fennox::platform::process_hidden(lead.pid()); }) &&
                                (!works || fennox::platform::process_hidden(worker_pid));
            write_pid_file(pid_file(), row.names_worker ? worker_pid : lead.pid());
            const bool trusted = trusted_leftover_pid(service).has_value();
            const ReapOutcome reaped = reap_leftover_service(service);
            // What was not ended is still there a moment later.
            auto ended = [&](std::uint32_t pid) {
                if (reaped == ReapOutcome::Ended) return wait_until([&] { return !alive(pid); }, 5s);
                std::this_thread::sleep_for(50ms);
                return !alive(pid);
            };
            const bool lead_ended = ended(lead.pid());
            const bool worker_ended = works && ended(worker_pid);
            out += fmt::format("{}: {}{}, {}, {} ended{}\n", row.what, hidden ? "" : "not hidden, ",
                               trusted ? "trusted" : "not trusted", reaped == ReapOutcome::Ended ? "ended" : "stale",
                               lead_ended ? "it" : "nothing", worker_ended ? " with its worker" : "");
            if (worker_pid != 0) (void)fennox::platform::signal_process(worker_pid, SIGKILL);
        }
        return out;
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome,
              "the site's nginx: trusted, ended, it ended with its worker\n"
              "another site's nginx: not trusted, stale, nothing ended\n"
              "a worker of another site's nginx: not trusted, stale, nothing ended\n"
              "an nginx naming the site folder otherwise: not trusted, stale, nothing ended\n"
              "a program from elsewhere: not trusted, stale, nothing ended\n");
}

TEST_F(Reap, ADeadProcessOrAZombieIsStale) {
    // Dead and collected.
    auto dead = spawn_fake(site(), {"--exit", "0"});
    auto dead_pid = dead.pid();
    ASSERT_TRUE(dead.wait());
    write_pid_file(pid_file(), dead_pid);
    EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::Stale);
    EXPECT_FALSE(fs::exists(pid_file()));

    // Ended but not yet collected by its parent (us).
    auto zombie = spawn_fake(site(), {"--exit", "0"});
    ASSERT_TRUE(wait_until([&] {
        auto stat = fennox::platform::process_stat(zombie.pid());
        return stat && stat->state == 'Z';
    }));
    write_pid_file(pid_file(), zombie.pid());
    EXPECT_EQ(reap_leftover_service(leftover()), ReapOutcome::Stale);
    EXPECT_FALSE(fs::exists(pid_file()));
    auto status = zombie.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

TEST(PidFile, WrittenAsDigitsOnlyReplacingEarlierContent) {
    TempDir root;
    auto file = root.path() / "run" / "nginx.pid";
    write_text(file, "99999999 old content");
    ASSERT_EQ(write_pid_file(file, 4242), 0);
    EXPECT_EQ(read_text(file), "4242");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "run"), fs::directory_iterator()), 1);
}
