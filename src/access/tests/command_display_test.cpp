#include <gtest/gtest.h>
#include <unistd.h>

#include "access/command_display.hpp"
#include "platform/spawn.hpp"
#include "support.hpp"

using namespace fennox::elevate;

namespace fennox::access::test {
namespace {

// The words a POSIX shell makes of `line`.
std::vector<std::string> shell_words(const std::string& line) {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "for w in " + line + "; do printf '%s\\n' \"$w\"; done"};
    options.out = platform::Stdio::pipe();
    auto run = platform::run_to_exit(options);
    EXPECT_TRUE(run && run->status.success());
    std::vector<std::string> words;
    std::string current;
    for (char c : run ? run->out : std::string()) {
        if (c == '\n') {
            words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return words;
}

TEST(QuoteArg, OnlyWordsAShellWouldChangeAreQuoted) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"add-hosts-entry", "add-hosts-entry"},
        {"--site-id", "--site-id"},
        {"127.0.0.1", "127.0.0.1"},
        {"/opt/fennox/libexec/fennox-helper", "/opt/fennox/libexec/fennox-helper"},
        {"user@host:a,b=c+d%e_f", "user@host:a,b=c+d%e_f"},
        {"/home/a user/bin/fennox-helper", "'/home/a user/bin/fennox-helper'"},
        {"/home/o'brien/fennox-helper", "'/home/o'\\''brien/fennox-helper'"},
        {"tab\there", "'tab\there'"},
        {"$HOME", "'$HOME'"},
        {"a;rm -rf ~", "'a;rm -rf ~'"},
        {"`x`*?[a]", "'`x`*?[a]'"},
        {"\xC3\xA9t\xC3\xA9", "'\xC3\xA9t\xC3\xA9'"},
        {"", "''"},
    };
    for (const auto& [word, quoted] : cases) {
        EXPECT_EQ(quote_arg(word), quoted) << word;
        // Whatever the word, the shell reads it back unchanged, as one word.
        EXPECT_EQ(shell_words(quote_arg(word)), std::vector<std::string>{word}) << word;
    }
}

TEST(DisplayCommand, EveryWordStandsAsTheShellReadsItBack) {
    const std::vector<std::string> args = {"add-hosts-entry", "--site-id", "7", "--hostname", "blog.local", "--ip", "127.0.0.1"};
    const std::filesystem::path helper = "/home/o'brien/my tools/fennox-helper";
    EXPECT_EQ(display_command_as(helper, args, true),
              "'/home/o'\\''brien/my tools/fennox-helper' add-hosts-entry --site-id 7 --hostname blog.local --ip 127.0.0.1");
    std::vector<std::string> words = {helper.string()};
    words.insert(words.end(), args.begin(), args.end());
    EXPECT_EQ(shell_words(display_command_as(helper, args, true)), words);
    EXPECT_EQ(display_command_as("/usr/libexec/fennox-helper", {}, true), "/usr/libexec/fennox-helper ");
    EXPECT_EQ(display_command(helper, args), display_command_as(helper, args, ::geteuid() == 0));
}

// A user runs the helper through sudo, and root runs it itself. The line tells an administrator to run the
// helper with root's rights only where no other account can have changed it: a helper in a folder of the user's
// own (~/.local/libexec, where FENNOX_PREFIX="$HOME/.local" puts it) gets no "sudo ", nor does one that is not
// there at all.
TEST(DisplayCommand, SudoGoesOnlyBeforeAHelperThatOnlyRootCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another account needs root";
    TempDir dir;
    const HelperInstalls helpers = helper_installs(dir.path());
    const std::vector<std::string> args = {"allow-port-bind", "--exe", "/home/u/nginx"};
    const std::string rest = " allow-port-bind --exe /home/u/nginx";
    struct Case {
        std::filesystem::path helper;
        bool as_root;
        std::string line;
    };
    const std::vector<Case> cases{
        {helpers.root_only, false, "sudo " + helpers.root_only.string() + rest},
        {helpers.root_only, true, helpers.root_only.string() + rest},
        {helpers.users, false, helpers.users.string() + rest},
        {helpers.users, true, helpers.users.string() + rest},
        {dir / "missing" / "fennox-helper", false, (dir / "missing" / "fennox-helper").string() + rest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_command_as(c.helper, args, c.as_root), c.line) << c.helper << " as root: " << c.as_root;
    }
}

}  // namespace
}  // namespace fennox::access::test
