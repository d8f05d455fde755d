/*
 * Starts the built helper directly, without sudo or pkexec, and checks what it leaves in a
 * temporary hosts file and how its refusals come back as an ElevateError. The fixture points two
 * environment variables at the helper and at that file, and run() depends on both, as it passes on
 * only the method and the arguments. Each request works on the file the previous one left, so the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "access/command_display.hpp"
#include "access/run_helper.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace fennox::elevate;

namespace fennox::access::test {
namespace {

// The built fennox-helper, found through FENNOX_HELPER, on a temporary hosts file.
class RealHelperTest : public AccessTest {
protected:
    std::expected<void, ElevateError> run(const std::vector<std::string>& args) {
        return run_helper_with(HelperLaunch{ElevationMethod::Direct, ""}, args);
    }

    // Members are built in this order and destroyed in reverse: hosts needs dir, and both
    // variables need helper, so moving one above what it reads would use an unbuilt member.
    TempDir dir;
    fs::path hosts = dir / "hosts";
    RealHelper helper = real_helper();
    ScopedEnv helper_variable{"FENNOX_HELPER", helper.program.string()};
    ScopedEnv hosts_variable{helper.hosts_variable, hosts.string()};
};

TEST_F(RealHelperTest, AddsAndRemovesASitesEntries) {
    // Each line records the account the helper ran for: this process's own.
    const std::string account = " uid:" + std::to_string(::getuid());
    write_text(hosts, "127.0.0.1 localhost\n");
    // The first entry also creates the block's two markers, placed after the lines already in the
    // file.
    ASSERT_EQ(run({"add-hosts-entry", "--site-id", "7", "--hostname", "blog.local", "--ip", "127.0.0.1"}),
              (std::expected<void, ElevateError>{}));
    EXPECT_EQ(read_text(hosts),
              "127.0.0.1 localhost\n# BEGIN fennox managed block\n127.0.0.1 blog.local # site:7" + account +
                  "\n# END fennox managed block\n");
    // The same request again changes nothing and still succeeds.
    ASSERT_TRUE(run({"add-hosts-entry", "--site-id", "7", "--hostname", "blog.local", "--ip", "127.0.0.1"}));
    ASSERT_TRUE(run({"add-hosts-entry", "--site-id", "8", "--hostname", "shop.local", "--ip", "127.0.0.1"}));
    // Removal goes by site id alone, so the line of site 8 and the block around it stay.
    ASSERT_TRUE(run({"remove-hosts-entry", "--site-id", "7"}));
    EXPECT_EQ(read_text(hosts),
              "127.0.0.1 localhost\n# BEGIN fennox managed block\n127.0.0.1 shop.local # site:8" + account +
                  "\n# END fennox managed block\n");
    ASSERT_TRUE(run({"remove-hosts-entry", "--site-id", "8"}));
    // Removing the last entry takes the markers away too, leaving the file exactly as it began.
    EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n");
}

TEST_F(RealHelperTest, ItsRefusalsComeBackWithTheCommandLineToRunByHand) {
    write_text(hosts, "");
    const std::vector<std::string> args = {"add-hosts-entry", "--site-id", "7", "--hostname", "localhost"};
    const auto refused = run(args);
    ASSERT_FALSE(refused);
    // display() joins the message and the hint with "run this once", and the hint is the helper's
    // path with the same arguments.
    EXPECT_EQ(refused.error().display(),
              "InvalidArgument: hostname must have an extension, such as .local or .test \u2014 run this once: " +
                  display_command(helper.program, args));
    EXPECT_EQ(read_text(hosts), "");

    // A hosts path that is a folder: the helper's own I/O error.
    const auto failed = run({"add-hosts-entry", "--site-id", "7", "--hostname", "blog.local"});
    ASSERT_TRUE(failed);  // the file exists and is writable
    // The same arguments have just succeeded, so the next failure comes from the folder that takes
    // the file's place.
    fs::remove(hosts);
    fs::create_directories(hosts);
    const auto io = run({"add-hosts-entry", "--site-id", "7", "--hostname", "blog.local"});
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().message, "HostsIo: Is a directory (os error 21)");
}

TEST_F(RealHelperTest, AnUnparsableCommandLineIsTheHelpersOwnRefusal) {
    const auto result = run({"no-such-action"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "InvalidArgument: failed to parse arguments");
    // The hint repeats the arguments as given, even for an action the helper does not know.
    EXPECT_EQ(result.error().hint, display_command(helper.program, {"no-such-action"}));
}

}  // namespace
}  // namespace fennox::access::test
