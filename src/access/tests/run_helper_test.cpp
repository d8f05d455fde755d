/*
 * The tests run shell scripts in place of the privileged helper and of sudo and pkexec, and check
 * how run_helper_with launches them and turns their output and exit status into success or an
 * error. A test first writes the scripts into its temporary folder, then calls run(), then
 * compares the display text or the arguments that a launcher logged. Scripts are looked up at run
 * time through FENNOX_HELPER and the launcher folder, so they can be rewritten between two runs of
 * one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "access/command_display.hpp"
#include "access/run_helper.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace fennox::elevate;

namespace fennox::access::test {
namespace {

// The fakes do not act on these words. They matter as the exact text expected in the command line
// of a hint and in the launcher logs.
const std::vector<std::string> kArgs = {"add-hosts-entry", "--site-id", "7", "--hostname", "blog.local", "--ip", "127.0.0.1"};
// The detail key is needed even when its value is null: a reply without it is refused in the table
// below.
const std::string kOk = R"j({"status":"ok","action":"add-hosts-entry","changed":true,"detail":null})j";
const std::string kHostsIo =
    R"j({"status":"error","action":"add-hosts-entry","code":"hosts_io","message":"Permission denied (os error 13)"})j";

// A fake helper found through FENNOX_HELPER: it prints the given bytes on its two streams and exits.
class FakeHelperTest : public AccessTest {
protected:
    // The space in the folder name makes every launch and every displayed command line cope with a
    // path that needs quoting.
    fs::path helper() const { return dir / "fake dir" / "fennox-helper"; }

    // The bytes go through files and cat rather than into the script text, so quotes and broken
    // UTF-8 reach the streams unchanged. The ending is shell code that runs after both streams are
    // written and normally sets the exit status. Each call replaces the earlier fake.
    void fake(const std::string& out, const std::string& err, const std::string& ending) {
        write_text(dir / "out", out);
        write_text(dir / "err", err);
        write_script(helper(), "cat '" + (dir / "out").string() + "'\ncat '" + (dir / "err").string() + "' >&2\n" + ending);
    }

    // Launchers are taken from the bin folder of the test, which has none unless a test writes
    // them, so a sudo installed on the machine is not used.
    std::expected<void, ElevateError> run(ElevationMethod method = ElevationMethod::Direct) {
        return run_helper_with(HelperLaunch{method, (dir / "bin").string()}, kArgs);
    }

    // The display text of a failure after the helper was found: the message and the helper's command line.
    std::string failure(const std::string& message) const {
        return message + " \u2014 run this once: " + display_command(helper(), kArgs);
    }

    TempDir dir;
    // Declared after dir because helper() reads dir while this member is initialised.
    ScopedEnv variable{"FENNOX_HELPER", helper().string()};
};

std::string display_of(const std::expected<void, ElevateError>& result) {
    return result ? std::string("ok") : result.error().display();
}

TEST_F(FakeHelperTest, RepliesAreReadByTheirRules) {
    // The text ends in a colon and a space because the trimmed error output follows, and it is
    // empty in these rows.
    const std::string unusable0 = "helper produced no usable response (exit 0): ";
    struct Row {
        std::string name, out, err, ending, expected;
    };
    // The reply is the first line that begins with an opening brace after JSON whitespace, and no
    // later line is tried: a malformed first reply followed by a good one still fails. A valid
    // reply outweighs the exit status in both directions, so ok with exit 3 succeeds and an error
    // with exit 0 fails. The status and the error output are reported only when no usable reply is
    // found.
    const std::vector<Row> rows = {
        {"ok", kOk + "\n", "", "exit 0", "ok"},
        {"ok despite a failure status", kOk + "\n", "", "exit 3", "ok"},
        {"ok without a line end", kOk, "", "exit 0", "ok"},
        {"error despite status 0", kHostsIo + "\n", "", "exit 0", failure("HostsIo: Permission denied (os error 13)")},
        {"plain text first, then a reply with spaces and CRLF", "starting\n  " + kOk + "\r\n", "", "exit 0", "ok"},
        {"keys in any order, unknown keys ignored",
         R"j({"detail":{"granted":"x"},"extra":[1,2],"changed":false,"action":"allow-port-bind","status":"ok"})j" "\n", "",
         "exit 0", "ok"},
        {"only the first reply line counts", kHostsIo + "\n" + kOk + "\n", "", "exit 0",
         failure("HostsIo: Permission denied (os error 13)")},
        {"malformed first reply line", "{\"status\":\"ok\",\n" + kOk + "\n", "", "exit 0", failure(unusable0)},
        {"two objects on a line", kOk + kOk + "\n", "", "exit 0", failure(unusable0)},
        {"garbage after the object", kOk + " x\n", "", "exit 0", failure(unusable0)},
        {"a non-JSON space before the object", "\xC2\xA0" + kOk + "\n", "", "exit 0", failure(unusable0)},
        {"no reply line at all", "hello\nworld\n", "", "exit 0", failure(unusable0)},
        {"status in capitals", R"j({"status":"OK","action":"a","changed":true,"detail":null})j" "\n", "", "exit 0",
         failure(unusable0)},
        {"status not a text", R"j({"status":1,"action":"a","changed":true,"detail":null})j" "\n", "", "exit 0",
         failure(unusable0)},
        {"detail missing", R"j({"status":"ok","action":"a","changed":true})j" "\n", "", "exit 0", failure(unusable0)},
        {"changed not a boolean", R"j({"status":"ok","action":"a","changed":"true","detail":null})j" "\n", "", "exit 0",
         failure(unusable0)},
        {"a key twice", R"j({"status":"ok","action":"a","changed":true,"changed":true,"detail":null})j" "\n", "", "exit 0",
         failure(unusable0)},
        {"status twice", R"j({"status":"error","status":"ok","action":"a","changed":true,"detail":null})j" "\n", "",
         "exit 0", failure(unusable0)},
        {"unknown code", R"j({"status":"error","action":"a","code":"disk_full","message":"m"})j" "\n", "", "exit 4",
         failure("helper produced no usable response (exit 4): ")},
        {"message missing", R"j({"status":"error","action":"a","code":"hosts_io"})j" "\n", "", "exit 4",
         failure("helper produced no usable response (exit 4): ")},
        {"an object without status", "{}\n", "", "exit 0", failure(unusable0)},
        {"nothing, exit 1, error output trimmed", "", "  \n usage: something broke \n\n", "exit 1",
         failure("helper produced no usable response (exit 1): usage: something broke")},
        {"ended by a signal", "", "dying\n", "kill -9 $$",
         failure("helper produced no usable response (ended by signal 9): dying")},
        {"broken UTF-8 in the message is replaced",
         R"j({"status":"error","action":"a","code":"hosts_io","message":"bad )j" "\xFF" R"j("})j" "\n", "", "exit 4",
         failure("HostsIo: bad \xEF\xBF\xBD")},
    };
    for (const auto& row : rows) {
        fake(row.out, row.err, row.ending);
        EXPECT_EQ(display_of(run()), row.expected) << row.name;
    }
}

TEST_F(FakeHelperTest, EveryErrorCodeIsShownByItsVariantName) {
    const std::vector<std::pair<std::string, std::string>> codes = {
        {"invalid_argument", "InvalidArgument"}, {"not_elevated", "NotElevated"},       {"hosts_io", "HostsIo"},
        {"certutil_failed", "CertutilFailed"},   {"port_bind_failed", "PortBindFailed"}, {"unsupported", "Unsupported"},
    };
    for (const auto& [text, variant] : codes) {
        // Exit status 9 appears in no expected text: once the reply is readable, the message is
        // made from its code and message alone.
        fake(R"j({"status":"error","action":"x","code":")j" + text + R"j(","message":"it failed"})j" "\n", "", "exit 9");
        const auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, variant + ": it failed");
        EXPECT_EQ(result.error().hint, display_command(helper(), kArgs));
    }
}

TEST_F(FakeHelperTest, AnErrorReplyWhoseHelperIsGoneAfterwardsHasNoHint) {
    // The script deletes itself after replying. A hint would then name a program that is no longer
    // there, so the error has to come without one.
    fake(kHostsIo + "\n", "", "rm -f \"$0\"\nexit 4");
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "HostsIo: Permission denied (os error 13)");
    EXPECT_EQ(result.error().hint, std::nullopt);
}

// Both streams carry far more than a pipe holds. If the reader stopped at its limit, or drained
// one stream while ignoring the other, the helper would block on a write and the run would not
// end.
TEST_F(FakeHelperTest, HugeOutputIsReadToItsEndButOnlyItsStartIsKept) {
    // 32 MiB after the reply line and on the error stream: the helper ends, the reply is read.
    fake(kOk + "\n", "", "head -c 33554432 /dev/zero\nhead -c 33554432 /dev/zero >&2\nexit 0");
    EXPECT_EQ(display_of(run()), "ok");
    // Without a reply, the message carries no more than what was kept of the error stream.
    fake("", "", "head -c 33554432 /dev/zero | tr '\\0' x\nhead -c 33554432 /dev/zero | tr '\\0' y >&2\nexit 1");
    const auto result = run();
    ASSERT_FALSE(result);
    // The count is exact: the start of the error stream is kept up to the limit, and none of the x
    // bytes from standard output get into the message.
    EXPECT_EQ(result.error().message,
              "helper produced no usable response (exit 1): " + std::string(helper_output_kept, 'y'));
}

TEST_F(FakeHelperTest, TheHelperGetsNoInputAndNoTerminal) {
    // The attempt to open /dev/tty sits in a subshell because a failed redirection on the special
    // builtin ":" can end a POSIX shell. The open fails when the process has no controlling
    // terminal. The final line end is trimmed from the message, the inner one stays.
    fake("", "", "printf '%s\\n' \"$(readlink /proc/self/fd/0)\" >&2\n"
                 "if (: < /dev/tty) 2>/dev/null; then echo tty >&2; else echo no-tty >&2; fi\nexit 1");
    EXPECT_EQ(display_of(run()), failure("helper produced no usable response (exit 1): /dev/null\nno-tty"));
}

// fennox as root in a shell that sudo or pkexec opened for an account (`sudo -i` keeps SUDO_UID): the helper it
// starts itself runs for root, so it learns nothing of that account; the rest of the environment it keeps.
TEST_F(FakeHelperTest, ADirectlyStartedHelperIsToldOfNoLauncher) {
    const std::vector<std::string> launcher = {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "PKEXEC_UID"};
    // The variables have to stay set until the helper has been started, so their holders live to
    // the end of the test.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& name : launcher) set.push_back(std::make_unique<ScopedEnv>(name, "1000"));
    ScopedEnv hosts("FENNOX_HOSTS_PATH", "/tmp/hosts-of-root");
    // The result of this run does not matter. The script records its environment before it exits,
    // and the checks read that file.
    fake("", "", "env > '" + (dir / "env").string() + "'\nexit 1");
    (void)run();
    std::vector<std::string> names;
    // Only the part before the equals sign is compared, so SUDO_UID=1000 counts as SUDO_UID and a
    // variable passed on with another value would be noticed too.
    for (const auto& line : read_lines(dir / "env")) names.push_back(line.substr(0, line.find('=')));
    for (const auto& name : launcher) EXPECT_EQ(std::ranges::count(names, name), 0) << name;
    EXPECT_EQ(std::ranges::count(read_lines(dir / "env"), "FENNOX_HOSTS_PATH=/tmp/hosts-of-root"), 1);
}

TEST_F(FakeHelperTest, LaunchFailuresCarryTheHint) {
    write_text(helper(), "not a program\n");  // a regular file without the right to run it
    EXPECT_EQ(display_of(run()), failure("could not launch " + helper().string() + ": Permission denied (os error 13)"));
    // From here the helper itself would answer ok, so the failures that follow come from the
    // launch method alone.
    fake(kOk + "\n", "", "exit 0");
    EXPECT_EQ(display_of(run(ElevationMethod::Unavailable)),
              failure("this change needs administrator rights, and neither pkexec nor passwordless sudo is available"));
    // The launcher is what is missing here, not the helper, so the hint can still name the
    // helper's command line.
    EXPECT_EQ(display_of(run(ElevationMethod::Sudo)), failure("could not launch sudo: No such file or directory (os error 2)"));
    EXPECT_EQ(display_of(run(ElevationMethod::Pkexec)), failure("could not launch pkexec: No such file or directory (os error 2)"));
}

TEST_F(FakeHelperTest, AMissingHelperIsReportedWithoutHint) {
    ScopedEnv path("PATH", "/nonexistent");
    // No fake has been written, so FENNOX_HELPER names a file that does not exist. It comes first
    // in the list of places searched, and only that beginning is compared because the other places
    // follow it.
    const auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(
        "the privileged helper (fennox-helper) is not installed; looked in " + helper().string() + ", "))
        << result.error().message;
    EXPECT_EQ(result.error().hint, std::nullopt);
}

// Launchers that record their arguments, then run what follows them (as the real ones would once allowed).
class LauncherTest : public FakeHelperTest {
protected:
    void launcher(const std::string& name, const std::string& ending) {
        // One line is logged for each argument, so a path with a space stays one entry and wrong
        // splitting would show. The log is overwritten at each run and holds only the last one.
        write_script(dir / "bin" / name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                             (dir / (name + ".log")).string() + "'\n" + ending);
    }
    std::vector<std::string> logged(const std::string& name) { return read_lines(dir / (name + ".log")); }
    std::vector<std::string> helper_and_args() const {
        std::vector<std::string> words = {helper().string()};
        words.insert(words.end(), kArgs.begin(), kArgs.end());
        return words;
    }
};

TEST_F(LauncherTest, SudoGetsNoPromptFlagThenTheHelperAndItsArgumentsExactly) {
    fake(kOk + "\n", "", "exit 0");
    // The shift drops the -n flag, and exec then puts the helper in the launcher's place, so its
    // output and exit status come back as the launcher's own.
    launcher("sudo", "shift\nexec \"$@\"\n");
    EXPECT_EQ(display_of(run(ElevationMethod::Sudo)), "ok");
    std::vector<std::string> expected = {"-n"};
    for (const auto& w : helper_and_args()) expected.push_back(w);
    EXPECT_EQ(logged("sudo"), expected);
}

TEST_F(LauncherTest, PkexecGetsTheHelperAndItsArgumentsAndItsRefusalsHaveTheirOwnTexts) {
    fake(kOk + "\n", "", "exit 0");
    // Nothing is shifted here: pkexec is given no flag, and its first argument is already the
    // helper.
    launcher("pkexec", "exec \"$@\"\n");
    EXPECT_EQ(display_of(run(ElevationMethod::Pkexec)), "ok");
    EXPECT_EQ(logged("pkexec"), helper_and_args());

    // Even with an ok reply on its output, 126 and 127 are pkexec's own refusals.
    launcher("pkexec", "echo '" + kOk + "'\nexit 126\n");
    // The status is judged before the output for pkexec, otherwise the ok reply would win as it
    // does for sudo below.
    EXPECT_EQ(display_of(run(ElevationMethod::Pkexec)), failure("the administrator prompt was dismissed"));
    launcher("pkexec", "echo '" + kOk + "'\nexit 127\n");
    EXPECT_EQ(display_of(run(ElevationMethod::Pkexec)), failure("not authorized to elevate (polkit refused)"));
    // Under the other methods those statuses mean nothing of their own.
    launcher("sudo", "echo '" + kOk + "'\nexit 126\n");
    EXPECT_EQ(display_of(run(ElevationMethod::Sudo)), "ok");
    // With Direct the status is the helper's own, so 127 is reported as a plain exit code with no
    // reply.
    fake("", "", "exit 127");
    EXPECT_EQ(display_of(run(ElevationMethod::Direct)), failure("helper produced no usable response (exit 127): "));
}

}  // namespace
}  // namespace fennox::access::test
