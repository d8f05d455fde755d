/*
 * Runs the supervisor against real child processes and checks what a caller and the system can
 * see: the returned error, the lifecycle events, the pid file, the logs and the processes
 * themselves. The fixture builds a spec for the fake service, whose switches decide what it
 * prints, when it listens and how it ends; a test adjusts the spec, starts it and looks at the
 * outcome. A subscription shows only what happens after it was taken, so its place before or after
 * a start matters. Lower time bounds prove that a wait took place, upper ones that it was cut
 * short.
 */
#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/tcp.hpp"
#include "supervisor/reap.hpp"
#include "supervisor/supervisor.hpp"
#include "test_support.hpp"

using namespace fennox::supervisor;
using namespace fennox::supervisor::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = ServiceEvent::Kind;

namespace {

bool alive(std::uint32_t pid) { return fennox::platform::process_alive(pid); }
bool group_alive(std::uint32_t pgid) { return fennox::platform::process_group_alive(pgid); }

// Each test gets a new fixture object, so its site folders and its supervisor are shared with no
// other test.
class SupervisorTest : public ::testing::Test {
protected:
    fs::path site(const std::string& name = "blog") const { return root_.path() / name; }

    // Builds a spec that can be started as it is; tests change single fields of the returned copy
    // first. For example, spec("nginx", {}) is named "site:blog/nginx", runs in blog, and has its
    // pid file at blog/run/nginx.pid and its logs in blog/logs.
    ServiceSpec spec(const std::string& word, std::vector<std::string> args, Readiness readiness = Readiness::none(),
                     const std::string& site_name = "blog") {
        ServiceSpec s;
        s.name = service_name(site_name, word);
        s.program = kFakeService;
        s.args = std::move(args);
        s.cwd = site(site_name);
        // Only the site folder is made here. The run and logs folders are left out, so a test can
        // put links in their place and a plain start has to cope without them.
        fs::create_directories(s.cwd);
        s.pid_file = s.cwd / "run" / (word + ".pid");
        s.readiness = std::move(readiness);
        s.stop_grace = 2s;
        s.log_dir = s.cwd / "logs";
        return s;
    }

    // The events received so far, without output lines.
    static std::vector<ServiceEvent> lifecycle(EventSubscription& sub) {
        std::vector<ServiceEvent> out;
        for (;;) {
            // Takes events until the first answer that is not an event, so a second call on the
            // same subscription returns only what came later.
            auto r = sub.try_recv();
            auto* ev = std::get_if<ServiceEvent>(&r);
            if (ev == nullptr) break;
            // Output lines are dropped because their number depends on what the service prints,
            // while the tests compare exact sequences of events.
            if (ev->kind != Kind::Stdout && ev->kind != Kind::Stderr) out.push_back(*ev);
        }
        return out;
    }

    static std::vector<Kind> kinds(const std::vector<ServiceEvent>& events) {
        std::vector<Kind> out;
        for (const auto& ev : events) out.push_back(ev.kind);
        return out;
    }

    // Declared before the supervisor and therefore destroyed after it: services still running at
    // the end of a test are stopped while their folder exists.
    TempDir root_;
    Supervisor supervisor_;
};

}  // namespace

TEST_F(SupervisorTest, StartsWaitsForThePortAndStopsCleanly) {
    auto port = reserved_port();
    // The service sleeps 300 ms before it listens, so a start that returns sooner can't have
    // waited for the port.
    auto s = spec("nginx", {"--sleep", "300", "--listen", std::to_string(port)},
                  Readiness::tcp(SocketAddrV4::loopback(port), 5s));
    // Subscribed before the start, or Started and Ready would be missed.
    auto sub = supervisor_.subscribe();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(supervisor_.start(s)) << "start failed";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

    auto pid = supervisor_.pid_of("site:blog/nginx");
    ASSERT_TRUE(pid);
    EXPECT_EQ(read_text(*s.pid_file), std::to_string(*pid));
    EXPECT_EQ(supervisor_.job_names(), std::vector<std::string>{"site:blog/nginx"});
    // Its own session and group, in the site folder, reading /dev/null.
    auto stat = fennox::platform::process_stat(*pid);
    // A process whose session and group ids equal its own pid leads both. Stopping relies on this:
    // the pid also names the group that holds the processes the service starts.
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->sid, *pid);
    EXPECT_EQ(stat->pgid, *pid);
    EXPECT_EQ(fennox::platform::process_cwd(*pid), site());
    EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/0", *pid)), "/dev/null");

    supervisor_.stop("site:blog/nginx");
    EXPECT_FALSE(supervisor_.has_job("site:blog/nginx"));
    EXPECT_FALSE(group_alive(*pid));
    EXPECT_FALSE(fs::exists(*s.pid_file));

    auto events = lifecycle(sub);
    // The sequence is asserted, not just expected, because the lines below index into the events
    // and would read past the end of a shorter list.
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::Started, Kind::Ready, Kind::Exited}));
    EXPECT_EQ(events[0].pid, *pid);
    EXPECT_EQ(events[2], ServiceEvent::exited("site:blog/nginx", 0, true));
}

// A site's servers bind only their own ports and need no privilege, while their program may carry
// one (the runtime cache's nginx, granted the privileged ports for the front proxy): every service
// is started unable to take any on exec, so it stays visible to its own user.
TEST_F(SupervisorTest, EveryServiceIsStartedUnableToGainPrivileges) {
    ASSERT_TRUE(supervisor_.start(spec("nginx", {})));
    auto pid = supervisor_.pid_of("site:blog/nginx");
    ASSERT_TRUE(pid);
    const std::string status = read_text(fmt::format("/proc/{}/status", *pid));
    // The newline on both sides pins the whole line, so the value must be exactly 1. Linux passes
    // this flag on through fork and exec and offers no way to clear it.
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
}

TEST_F(SupervisorTest, ReadinessNoneIsReadyAtOnce) {
    auto sub = supervisor_.subscribe();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(supervisor_.start(spec("mailpit", {})));
    // With nothing to wait for, the start returns right after the spawn and still sends Ready
    // after Started.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(kinds(lifecycle(sub)), (std::vector<Kind>{Kind::Started, Kind::Ready}));
}

TEST_F(SupervisorTest, AnEarlyExitFailsWithTheCodeAndTheLastTwentyLines) {
    auto port = reserved_port();
    // The reserved port is never listened on, so only the exit can end the wait. The 15 s limit
    // against the 2 s bound below shows that the start notices the exit and doesn't sit out its
    // timeout.
    auto s = spec("php-cgi", {"--print", "25", "--exit", "1"}, Readiness::tcp(SocketAddrV4::loopback(port), 15s));
    auto sub = supervisor_.subscribe();
    auto started = std::chrono::steady_clock::now();
    auto result = supervisor_.start(s);
    ASSERT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    std::string tail;
    for (int i = 6; i <= 25; ++i) tail += (i > 6 ? "; line " : "line ") + std::to_string(i);
    EXPECT_EQ(result.error().kind(), SupervisorError::Kind::ExitedImmediately);
    EXPECT_EQ(result.error().message(), "service site:blog/php-cgi exited immediately (code 1): " + tail);
    EXPECT_FALSE(fs::exists(*s.pid_file));
    EXPECT_FALSE(supervisor_.has_job(s.name));

    auto events = lifecycle(sub);
    // Exited comes before Failed, and Ready never appears. Failed carries the same text as the
    // returned error, so a subscriber learns as much as the caller.
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::Started, Kind::Exited, Kind::Failed}));
    EXPECT_EQ(events[1], ServiceEvent::exited(s.name, 1, true));
    EXPECT_EQ(events[2].text, result.error().message());
}

TEST_F(SupervisorTest, TheTailMixesBothStreamsAndKeepsALastLineWithoutLineEnd) {
    // The last piece has no line end, so it can only be taken as a line once the stream closes. It
    // often holds the reason for the exit and must not be lost.
    auto s = spec("mariadb", {"--stderr", "[ERROR] Can't open the mysql.plugin table", "--partial", "Aborting", "--exit",
                              "1"},
                  Readiness::tcp(SocketAddrV4::loopback(reserved_port()), 15s));
    auto result = supervisor_.start(s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "service site:blog/mariadb exited immediately (code 1): [ERROR] Can't open the mysql.plugin table; "
              "Aborting");
}

TEST_F(SupervisorTest, AServiceThatNeverListensTimesOutAndIsEnded) {
    const auto addr = SocketAddrV4::loopback(reserved_port());
    // Without a listen switch nothing ever accepts on the address, so the start runs into its 500
    // ms limit. The grandchild is there to show that the failed start cleans up more than the
    // process it spawned.
    auto s = spec("nginx", {"--grandchild", (site() / "gc.pid").string()}, Readiness::tcp(addr, 500ms));
    auto sub = supervisor_.subscribe();
    auto started = std::chrono::steady_clock::now();
    auto result = supervisor_.start(s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    // The error names the address it waited for.
    EXPECT_EQ(result.error().message(), "service site:blog/nginx timed out waiting for readiness: nothing accepted a "
                                        "connection on " + addr.to_string() + " within 500 ms");
    EXPECT_GE(took, 500ms);
    // The limit of 500 ms plus the 2 s grace makes 2500 ms, so staying below it shows that the
    // service went without using up the grace.
    EXPECT_LT(took, 2500ms);
    auto events = lifecycle(sub);
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::Started, Kind::Exited, Kind::Failed}));
    EXPECT_FALSE(group_alive(events[0].pid));
    // The pid file of the grandchild outlives it, so its pid can still be read after the start has
    // failed.
    EXPECT_FALSE(alive(read_pid(site() / "gc.pid")));
    EXPECT_FALSE(fs::exists(*s.pid_file));
}

// The error names the holder: its program, its pid and whether it runs from the site's folder (a
// leftover server of the site that no pid file names any more) or from elsewhere.
TEST_F(SupervisorTest, APortTakenBeforeTheStartFailsWithoutSpawningAndNamesTheHolder) {
    auto port = reserved_port();
    const std::string addr = fmt::format("127.0.0.1:{}", port);
    auto s = spec("nginx", {"--listen", std::to_string(port)}, Readiness::tcp(SocketAddrV4::loopback(port), 2s));
    const std::string taken = "service site:blog/nginx cannot start: " + addr + " is already in use by another process";
    {
        SCOPED_TRACE("another program of ours");
        // The listener belongs to the test process, which is why the message must name this
        // program, its pid and its current folder. It's dropped at the end of the block, which
        // frees the port for the next one.
        Listener squatter(port);
        ASSERT_TRUE(squatter.ok());
        auto sub = supervisor_.subscribe();
        auto result = supervisor_.start(s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), SupervisorError::Kind::PortInUse);
        const auto self = fennox::platform::process_exe(static_cast<std::uint32_t>(::getpid()));
        ASSERT_TRUE(self);
        EXPECT_EQ(result.error().message(), fmt::format("{} ({}, pid {}, running from {})", taken, self->path.string(),
                                                        ::getpid(), fs::current_path().string()));
        // No Started event and no pid file: the port is checked before anything is spawned.
        EXPECT_TRUE(lifecycle(sub).empty());
        EXPECT_FALSE(fs::exists(*s.pid_file));
    }
    {
        SCOPED_TRACE("a server of the site that no pid file names");
        auto leftover = spawn_fake(site(), {"--listen", std::to_string(port)});
        // The start must not run before the leftover listens, or it would find the port free and
        // the test would prove nothing.
        ASSERT_TRUE(wait_until([&] { return fennox::test_support::listening(port); }));
        auto result = supervisor_.start(s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), fmt::format("{} ({}, pid {}, running from the site's folder)", taken,
                                                        kFakeService.string(), leftover.pid()));
        // Without a pid file that names it, the process is only reported and not ended, even
        // though it runs the same program in the site's folder.
        EXPECT_TRUE(fennox::platform::process_alive(leftover.pid()));
    }
}

TEST_F(SupervisorTest, AMissingProgramFailsWithIoAndNoEvent) {
    auto s = spec("nginx", {});
    s.program = root_.path() / "no-such-nginx";
    auto sub = supervisor_.subscribe();
    auto result = supervisor_.start(s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), SupervisorError::Kind::Io);
    // The failed exec reaches the caller as the system's own error, with the path that was tried.
    // Since no process came to be, neither Started nor Failed is sent.
    EXPECT_EQ(result.error().message(),
              fmt::format("io: starting {}: No such file or directory (os error 2)", s.program.string()));
    EXPECT_TRUE(lifecycle(sub).empty());
    EXPECT_FALSE(fs::exists(*s.pid_file));
}

// So are the logs a service writes itself (a web server's access log): each start begins them empty.
TEST_F(SupervisorTest, OutputGoesToPerStreamLogFilesAndThePreviousRunIsKept) {
    auto logs = site() / "logs";
    // The awaited line is the later of the two, so the service has printed both by the time the
    // start returns and the test stops it.
    auto first = spec("php-cgi", {"--stdout", "first out", "--stderr", "first err"}, Readiness::log_line("first err", 5s));
    first.own_logs = {logs / "access.log"};
    ASSERT_TRUE(supervisor_.start(first));
    // The test writes this in place of a web server, and only after the start, because a start
    // empties the service's own logs. The next start has to move the text to access.log.1.
    write_text(logs / "access.log", "first request\n");
    supervisor_.stop(first.name);
    auto second = spec("php-cgi", {"--stdout", "second out", "--stderr", "second err"},
                       Readiness::log_line("second out", 5s));
    second.own_logs = first.own_logs;
    ASSERT_TRUE(supervisor_.start(second));

    // The plain names hold only the second run; the first run's text has moved to the same names
    // with ".1" added.
    EXPECT_EQ(read_text(logs / "php-cgi.stdout.log"), "second out\n");
    EXPECT_EQ(read_text(logs / "php-cgi.stderr.log"), "second err\n");
    EXPECT_EQ(read_text(logs / "php-cgi.stdout.log.1"), "first out\n");
    EXPECT_EQ(read_text(logs / "php-cgi.stderr.log.1"), "first err\n");
    EXPECT_EQ(read_text(logs / "access.log"), "");
    EXPECT_EQ(read_text(logs / "access.log.1"), "first request\n");
}

// A site's logs folder swapped for a link (to the user's documents, say) is not followed: the link
// goes, a real folder takes its place, and nothing is moved, emptied or written where it led.
TEST_F(SupervisorTest, ALinkInThePlaceOfTheLogsFolderIsNeverFollowed) {
    const fs::path documents = root_.path() / "documents";
    fs::create_directories(documents);
    // These are the names a start would move aside and write in the logs folder, so a followed
    // link would show up as changed text or as an extra ".1" file.
    const std::vector<std::string> users_files = {"php-cgi.stdout.log", "php-cgi.stderr.log", "access.log"};
    for (const auto& name : users_files) write_text(documents / name, "the user's own " + name + "\n");
    auto s = spec("php-cgi", {"--stdout", "up", "--stderr", "err"}, Readiness::log_line("up", 5s));
    const fs::path logs = site() / "logs";
    s.own_logs = {logs / "access.log"};
    // Possible only because spec() didn't create the logs folder; the link has to be in place
    // before the start.
    fs::create_directory_symlink(documents, logs);

    ASSERT_TRUE(supervisor_.start(s));
    supervisor_.stop(s.name);
    EXPECT_FALSE(fs::is_symlink(logs));
    EXPECT_EQ(read_text(logs / "php-cgi.stdout.log"), "up\n");
    EXPECT_EQ(read_text(logs / "php-cgi.stderr.log"), "err\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(documents)) left.push_back(entry.path().filename().string());
    // Directory entries come in no fixed order, so they are sorted before the comparison.
    // Comparing the full list also catches added files, which the text checks below would miss.
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"access.log", "php-cgi.stderr.log", "php-cgi.stdout.log"}));
    for (const auto& name : users_files) EXPECT_EQ(read_text(documents / name), "the user's own " + name + "\n");
}

// The paths a service writes by itself (its own pid file, its temporary folder) are cleared before
// it starts: a link standing there is removed, never written through; its own pid file, written for
// it, replaces a link too.
TEST_F(SupervisorTest, NothingStandsWhereAServiceWritesByItselfWhenItStarts) {
    const fs::path victim = root_.path() / "victim";
    fs::create_directories(root_.path() / "victim-dir");
    write_text(victim, "keep");
    // The pid file is run/apache.pid, separate from run/httpd.pid, which stands for the one the
    // server writes by itself.
    auto s = spec("apache", {"--stdout", "up"}, Readiness::log_line("up", 5s));
    fs::create_directories(site() / "run");
    fs::create_directories(site() / "temp");
    fs::create_symlink(victim, site() / "run" / "httpd.pid");
    fs::create_symlink(root_.path() / "victim-dir", site() / "temp" / "body");
    // Writing the pid through this link would replace "keep" in the victim with a number.
    fs::create_symlink(victim, *s.pid_file);
    // Only the paths the service writes by itself are listed here. The supervisor's pid file is
    // not among them, as the supervisor replaces that one itself.
    s.server_paths = {{site() / "run" / "httpd.pid", fennox::platform::ServerPath::Scratch},
                      {site() / "temp" / "body", fennox::platform::ServerPath::Folder}};
    ASSERT_TRUE(supervisor_.start(s));
    // symlink_status looks at the link and not at its target. A plain exists() would follow it,
    // and would also answer false for a link that leads nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(site() / "run" / "httpd.pid")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(site() / "temp" / "body")));
    EXPECT_FALSE(fs::is_symlink(*s.pid_file));
    EXPECT_EQ(read_text(victim), "keep");
    supervisor_.stop(s.name);
}

TEST_F(SupervisorTest, TheEnvironmentIsOursPlusTheAddedPairsAndNoDescriptorLeaks) {
    ::setenv("FENNOX_SUPERVISOR_TEST_INHERITED", "kept", 1);
    ::setenv("FENNOX_SUPERVISOR_TEST_REPLACED", "old", 1);
    // The awaited "done" is the last line of output, and the log is read right after the start.
    // The lines before it must therefore be in the file by the time the start returns.
    auto s = spec("php-cgi",
                  {"--print-env", "FENNOX_SUPERVISOR_TEST_INHERITED", "--print-env", "FENNOX_SUPERVISOR_TEST_REPLACED",
                   "--print-env", "PHP_FCGI_CHILDREN", "--print-fds", "--stdout", "done"},
                  Readiness::log_line("^done$", 5s));
    // The first name is also set in the test's own environment, so the added value has to win over
    // "old". The second one reaches the service through this list.
    s.env = {{"FENNOX_SUPERVISOR_TEST_REPLACED", "new"}, {"PHP_FCGI_CHILDREN", "4"}};
    ASSERT_TRUE(supervisor_.start(s));
    // Descriptors 0, 1 and 2 are the only ones allowed. An inherited extra one could keep a file,
    // a pipe or a port of this process open for as long as the service lives.
    EXPECT_EQ(read_text(site() / "logs" / "php-cgi.stdout.log"),
              "FENNOX_SUPERVISOR_TEST_INHERITED=kept\nFENNOX_SUPERVISOR_TEST_REPLACED=new\nPHP_FCGI_CHILDREN=4\n"
              "fds: 0 1 2\ndone\n");
}

TEST_F(SupervisorTest, LogLineReadinessWaitsForAMatchingLineOfItsOwnService) {
    auto other = spec("mailpit", {"--stdout", "server is ready"});
    ASSERT_TRUE(supervisor_.start(other));
    auto s = spec("nginx", {"--sleep", "400", "--stderr", "notice: server is ready to accept connections"},
                  Readiness::log_line("ready to accept", 5s));
    // The line is printed only after 400 ms, hence the lower bound. It also shows that stderr is
    // searched and that the pattern may match in the middle of a line.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(supervisor_.start(s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(SupervisorTest, AnInvalidPatternFailsBeforeAnythingStarts) {
    auto sub = supervisor_.subscribe();
    // An unclosed group and bracket make this an invalid expression. It's rejected before the
    // spawn, so the caller gets an error of kind Other and no event is sent.
    auto result = supervisor_.start(spec("nginx", {}, Readiness::log_line("([unclosed", 5s)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), SupervisorError::Kind::Other);
    EXPECT_FALSE(result.error().message().empty());
    EXPECT_TRUE(lifecycle(sub).empty());
}

TEST_F(SupervisorTest, TcpAndLogLineNeedsBoth) {
    auto port = reserved_port();
    // The line comes at once but the port only after 500 ms, so a start that was content with
    // either one would return too early.
    auto s = spec("mariadb", {"--stdout", "ready for connections", "--sleep", "500", "--listen", std::to_string(port)},
                  Readiness::tcp_and_log_line("ready for connections", SocketAddrV4::loopback(port), 5s));
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(supervisor_.start(s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);

    auto port2 = reserved_port();
    // The reverse case: the port opens but the line never comes. The error names only the
    // condition that was not met. A second port is needed because the first service is still
    // running on its own.
    auto silent = spec("php-cgi", {"--listen", std::to_string(port2)},
                       Readiness::tcp_and_log_line("never printed", SocketAddrV4::loopback(port2), 400ms));
    auto result = supervisor_.start(silent);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), SupervisorError::Kind::ReadinessTimeout);
    EXPECT_EQ(result.error().message(), "service site:blog/php-cgi timed out waiting for readiness: its output showed "
                                        "no line that says it is ready within 400 ms");
}

TEST_F(SupervisorTest, StoppingEndsTheWholeProcessGroup) {
    auto s = spec("php-cgi", {"--grandchild", (site() / "gc.pid").string()});
    ASSERT_TRUE(supervisor_.start(s));
    // Taken before the stop, since the supervisor no longer knows the job afterwards. The same
    // number is the group id used in the last check.
    auto pid = *supervisor_.pid_of(s.name);
    // With no readiness the start returns at once, so the grandchild may not have started yet;
    // read_pid waits until its pid has been written.
    auto grandchild = read_pid(site() / "gc.pid");
    EXPECT_TRUE(alive(grandchild));
    supervisor_.stop(s.name);
    EXPECT_FALSE(alive(grandchild));
    EXPECT_TRUE(fennox::platform::process_group_members(pid).empty());
}

TEST_F(SupervisorTest, AServiceThatIgnoresSigtermIsKilledAfterTheGrace) {
    auto s = spec("mariadb", {"--ignore-term", "--grandchild", (site() / "gc.pid").string()});
    // A short grace keeps the test quick. The lower bound below shows that the kill comes only
    // after the grace has run out.
    s.stop_grace = 300ms;
    ASSERT_TRUE(supervisor_.start(s));
    auto pid = *supervisor_.pid_of(s.name);
    auto grandchild = read_pid(site() / "gc.pid");
    // Subscribed after the start, so the exit is the only event expected.
    auto sub = supervisor_.subscribe();
    auto started = std::chrono::steady_clock::now();
    supervisor_.stop(s.name);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(group_alive(pid));
    EXPECT_FALSE(alive(grandchild));
    // Killed by a signal: no exit code.
    EXPECT_EQ(lifecycle(sub), std::vector<ServiceEvent>{ServiceEvent::exited(s.name, std::nullopt, true)});
}

TEST_F(SupervisorTest, AGracefulServiceIsGivenTimeAndNotKilled) {
    // Ready only once its handler is in place.
    auto s = spec("mariadb", {"--term-delay", "300", "--stdout", "up"}, Readiness::log_line("up", 5s));
    // The service needs 300 ms to end and may take 5 s. Finishing in under 3 s shows that the stop
    // returns when the service is gone and doesn't sleep through the whole grace. Exit code 0
    // shows that it was not killed.
    s.stop_grace = 5s;
    ASSERT_TRUE(supervisor_.start(s));
    auto sub = supervisor_.subscribe();
    auto started = std::chrono::steady_clock::now();
    supervisor_.stop(s.name);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(lifecycle(sub), std::vector<ServiceEvent>{ServiceEvent::exited(s.name, 0, true)});
}

TEST_F(SupervisorTest, StoppingAnUnknownNameDoesNothing) {
    auto sub = supervisor_.subscribe();
    // An unknown name gives no error to check, since stop returns nothing, so the absence of
    // events is what can be tested.
    supervisor_.stop("site:blog/nginx");
    EXPECT_TRUE(lifecycle(sub).empty());
}

TEST_F(SupervisorTest, ASecondStartReplacesTheRunningProcess) {
    auto s = spec("nginx", {});
    ASSERT_TRUE(supervisor_.start(s));
    auto first = *supervisor_.pid_of(s.name);
    // The same name stands for the same job: the running process and its group are ended first,
    // one job remains, and the pid file names the new process.
    ASSERT_TRUE(supervisor_.start(s));
    auto second = *supervisor_.pid_of(s.name);
    EXPECT_NE(first, second);
    EXPECT_FALSE(group_alive(first));
    EXPECT_EQ(supervisor_.job_names().size(), 1u);
    EXPECT_EQ(read_text(*s.pid_file), std::to_string(second));
}

TEST_F(SupervisorTest, ALeftoverOfAnEarlierRunIsEndedBeforeTheStart) {
    auto port = reserved_port();
    auto s = spec("nginx", {"--listen", std::to_string(port)}, Readiness::tcp(SocketAddrV4::loopback(port), 5s));
    // The earlier run's process still holds the port.
    auto leftover = spawn_fake(site(), {"--listen", std::to_string(port)});
    ASSERT_TRUE(wait_until([&] { return fennox::test_support::listening(port); }));
    // This file is what lets the start recognise and end the leftover. In the earlier test of a
    // taken port, the same situation without it makes the start fail.
    write_pid_file(*s.pid_file, leftover.pid());
    ASSERT_TRUE(supervisor_.start(s));
    // The leftover was spawned by the test and is its child, so the test itself has to collect its
    // exit status.
    auto status = leftover.wait_for(1s);
    ASSERT_TRUE(status && *status);
    EXPECT_NE(*supervisor_.pid_of(s.name), leftover.pid());
}

// A leftover of another version of the runtime (the same program from another folder of the
// runtime cache) still holds the port: it is recognised by its file name and ended, so the start
// succeeds.
TEST_F(SupervisorTest, ALeftoverOfAnotherVersionOfTheProgramIsEndedBeforeTheStart) {
    auto port = reserved_port();
    auto s = spec("nginx", {"--listen", std::to_string(port)}, Readiness::tcp(SocketAddrV4::loopback(port), 5s));
    // Below this folder a program with the same file name counts as the same program, whichever
    // subfolder it runs from. The spec's own program still points to the original path.
    s.program_names_inside = root_.path() / "runtimes";
    fs::path earlier = root_.path() / "runtimes" / "1.0" / kFakeService.filename();
    fs::create_directories(earlier.parent_path());
    // A real copy is needed: Linux reports the resolved path of a running program, so a link would
    // show up as the original and not as another version.
    fs::copy_file(kFakeService, earlier);
    auto leftover = spawn_fake(site(), {"--listen", std::to_string(port)}, earlier);
    ASSERT_TRUE(wait_until([&] { return fennox::test_support::listening(port); }));
    write_pid_file(*s.pid_file, leftover.pid());
    auto started = supervisor_.start(s);
    ASSERT_TRUE(started) << started.error().message();
    auto status = leftover.wait_for(1s);
    ASSERT_TRUE(status && *status);
}

// The leftover's lead process died, but a process it started still holds the port.
TEST_F(SupervisorTest, WhatADeadLeftoverStartedIsEndedBeforeTheStart) {
    auto port = reserved_port();
    auto s = spec("php-cgi", {"--listen", std::to_string(port)}, Readiness::tcp(SocketAddrV4::loopback(port), 5s));
    auto leftover = spawn_fake(site(), {"--listen", std::to_string(port), "--grandchild", (site() / "gc.pid").string()});
    auto grandchild = read_pid(site() / "gc.pid");
    ASSERT_TRUE(wait_until([&] { return fennox::test_support::listening(port); }));
    write_pid_file(*s.pid_file, leftover.pid());
    // Only the lead process is killed. The signal goes to one pid and not to the group, so the
    // grandchild lives on.
    ASSERT_EQ(fennox::platform::signal_process(leftover.pid(), SIGKILL), 0);
    // Collecting the status removes the dead process completely, so the pid file now names a
    // process that no longer exists while its group still has a member.
    ASSERT_TRUE(leftover.wait());
    ASSERT_TRUE(alive(grandchild));
    auto started = supervisor_.start(s);
    ASSERT_TRUE(started) << started.error().message();
    // The grandchild is not a child of the test, which can't wait for it directly and has to poll
    // until it is gone.
    EXPECT_TRUE(wait_until([&] { return !alive(grandchild); }));
}

TEST_F(SupervisorTest, ShutdownLeavesKeptSitesRunningAndStopsTheRest) {
    // Two sites, with an nginx in each, so the choice must go by the site in the name and not by
    // the word after it.
    auto kept_db = spec("mariadb", {}, Readiness::none(), "kept");
    auto kept_web = spec("nginx", {"--grandchild", (site("kept") / "gc.pid").string()}, Readiness::none(), "kept");
    auto gone_web = spec("nginx", {"--grandchild", (site("gone") / "gc.pid").string()}, Readiness::none(), "gone");
    for (auto* s : {&kept_db, &kept_web, &gone_web}) ASSERT_TRUE(supervisor_.start(*s));
    // All pids are read before the shutdown, because afterwards the supervisor knows no jobs at
    // all, not even the kept ones.
    std::vector<std::uint32_t> kept_pids{*supervisor_.pid_of(kept_db.name), *supervisor_.pid_of(kept_web.name)};
    auto gone_pid = *supervisor_.pid_of(gone_web.name);
    auto kept_grandchild = read_pid(site("kept") / "gc.pid");
    auto gone_grandchild = read_pid(site("gone") / "gc.pid");

    std::vector<std::string> asked;
    // The callback is given the site name, such as "kept", not the full service name; returning
    // true leaves that site's services running.
    supervisor_.shutdown([&](std::string_view site_name) {
        asked.emplace_back(site_name);
        return site_name == "kept";
    });
    EXPECT_TRUE(supervisor_.job_names().empty());
    EXPECT_FALSE(group_alive(gone_pid));
    EXPECT_FALSE(alive(gone_grandchild));
    EXPECT_FALSE(fs::exists(*gone_web.pid_file));
    for (auto pid : kept_pids) EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(alive(kept_grandchild));
    // The pid files of kept services must stay, as they are the only trace left once the
    // supervisor has let go of the jobs.
    EXPECT_TRUE(fs::exists(*kept_db.pid_file));
    EXPECT_TRUE(fs::exists(*kept_web.pid_file));

    // The next command finds the kept services through their pid files.
    for (auto* s : {&kept_web, &kept_db}) {
        LeftoverService leftover{*s->pid_file, {kFakeService}, {}, {}, site("kept"), 2s};
        EXPECT_EQ(reap_leftover_service(leftover), ReapOutcome::Ended);
    }
    EXPECT_FALSE(alive(kept_grandchild));
    // The kept services are still children of this test process, since its supervisor spawned
    // them. Collecting them here keeps them from staying behind as zombies.
    for (auto pid : kept_pids) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

TEST_F(SupervisorTest, DestroyingTheSupervisorStopsWhatIsLeft) {
    // Both pids live outside the block because the supervisor that could name them is gone when
    // they are checked.
    std::uint32_t pid = 0;
    std::uint32_t grandchild = 0;
    auto s = spec("nginx", {"--grandchild", (site() / "gc.pid").string()});
    {
        // A supervisor of its own, so that its destructor runs at the end of the block and not
        // after the test.
        Supervisor local;
        ASSERT_TRUE(local.start(s));
        pid = *local.pid_of(s.name);
        grandchild = read_pid(site() / "gc.pid");
    }
    // Checked without polling: the destructor has to finish the stop, including the grandchild and
    // the pid file, before it returns.
    EXPECT_FALSE(group_alive(pid));
    EXPECT_FALSE(alive(grandchild));
    EXPECT_FALSE(fs::exists(*s.pid_file));
}
