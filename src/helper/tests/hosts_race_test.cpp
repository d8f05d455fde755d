#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::Child;
using test::SpawnOptions;

const std::string B = "# BEGIN fennox managed block\n";
const std::string E = "# END fennox managed block\n";
const std::string base = "127.0.0.1 localhost\n";

std::string entry(int site) {
    const char name = static_cast<char>('a' + site - 1);
    // The runs act for `nobody` when the test is root, else for the test's own user.
    const uid_t account = test::running_as_root() ? test::nobody : ::getuid();
    return "127.0.0.1 " + std::string(1, name) + ".local # site:" + std::to_string(site) + test::account_record(account) +
           "\n";
}

// Whether the process waits for a lock (a "->" line of /proc/locks names it).
bool waits_for_a_lock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, mode, holder;
        words >> number >> arrow >> kind >> advisory >> mode >> holder;
        if (arrow == "->" && holder == std::to_string(pid)) return true;
    }
    return false;
}

// Polls (10 ms steps, at most 30 s) until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Two runs on one hosts file at once: the first pauses once its new text is complete, just before it replaces
// the file; the second starts meanwhile. Runs are unprivileged (as `nobody` when the test is root), so nothing
// lifts the limits the test gives them.
class HostsRace : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(pause_);
        test::write_file(hosts_, base);
        if (test::running_as_root()) {
            for (const fs::path& p : {dir_.path(), pause_, hosts_}) {
                ASSERT_EQ(::chown(p.c_str(), test::nobody, test::nobody), 0);
            }
        }
    }

    SpawnOptions options(test::EnvChanges env = {}) const {
        env["FENNOX_TEST_HOSTS_PATH"] = hosts_.string();
        SpawnOptions o{.env = std::move(env)};
        if (test::running_as_root()) o.user = test::nobody;
        return o;
    }

    Child add(int site, SpawnOptions o) const {
        const std::string name = std::string(1, static_cast<char>('a' + site - 1)) + ".local";
        return test::spawn_program(test::helper_under_test,
                                   {"add-hosts-entry", "--site-id", std::to_string(site), "--hostname", name}, o);
    }

    test::TempDir dir_;
    fs::path hosts_ = dir_ / "hosts";
    fs::path pause_ = dir_ / "pause";
};

std::string ok_reply(bool changed) {
    return std::string(R"({"status":"ok","action":"add-hosts-entry","changed":)") + (changed ? "true" : "false") +
           R"(,"detail":null})" "\n";
}

TEST_F(HostsRace, ASecondRunNeverEmptiesTheFileNorLosesTheFirstRunsChange) {
    struct Case {
        std::string name;
        std::vector<std::pair<int, rlimit>> limits;
        std::vector<int> ignored;
        int exit_code;
        std::string out;
        bool second_landed;
    };
    const std::vector<Case> cases{
        {"second run killed by the file-size limit", {{RLIMIT_FSIZE, {0, 0}}}, {}, 128 + SIGXFSZ, "", false},
        {"second run's write cut short by the limit", {{RLIMIT_FSIZE, {0, 0}}}, {SIGXFSZ}, 4,
         R"J({"status":"error","action":"add-hosts-entry","code":"hosts_io","message":"File too large (os error 27)"})J"
         "\n",
         false},
        {"second run completes", {}, {}, 0, ok_reply(true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(hosts_, base);
        if (test::running_as_root()) {
            ASSERT_EQ(::chown(hosts_.c_str(), test::nobody, test::nobody), 0);
        }
        fs::remove(pause_ / "paused");
        fs::remove(pause_ / "resume");

        Child first = add(1, options({{"FENNOX_TEST_PAUSE_DIR", pause_.string()}}));
        ASSERT_TRUE(eventually([&] { return fs::exists(pause_ / "paused") || first.ended(); }));
        ASSERT_FALSE(first.ended()) << first.wait().out;

        SpawnOptions second_options = options();
        second_options.limits = c.limits;
        second_options.ignored_signals = c.ignored;
        Child second = add(2, second_options);
        // The second run must wait for the first; a run that does not wait has ended by now.
        ASSERT_TRUE(eventually([&] { return waits_for_a_lock(second.pid()) || second.ended(); }));

        test::write_file(pause_ / "resume", "");
        const test::ExeRun first_run = first.wait();
        const test::ExeRun second_run = second.wait();
        EXPECT_EQ(first_run.exit_code, 0);
        EXPECT_EQ(first_run.out, ok_reply(true));
        EXPECT_EQ(second_run.exit_code, c.exit_code);
        EXPECT_EQ(second_run.out, c.out);
        const std::string both = base + B + entry(1) + (c.second_landed ? entry(2) : "") + E;
        EXPECT_EQ(test::read_file(hosts_), both);

        // Whatever the second run left behind does not stop the next one.
        const test::ExeRun third = add(3, options()).wait();
        EXPECT_EQ(third.out, ok_reply(true));
        EXPECT_EQ(test::read_file(hosts_), base + B + entry(1) + (c.second_landed ? entry(2) : "") + entry(3) + E);
        EXPECT_FALSE(fs::exists(dir_ / "hosts.fennox.tmp"));
    }
}

}  // namespace
}  // namespace fennox::helper
