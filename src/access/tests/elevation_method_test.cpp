#include <gtest/gtest.h>
#include <unistd.h>

#include "access/elevation_method.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace fennox::elevate;

namespace fennox::access::test {
namespace {

// A folder of fake launchers. Each records its arguments, one per line, then where its standard
// input comes from and whether it has a controlling terminal, then exits with the given status.
class ElevationChoiceTest : public AccessTest {
protected:
    void fake(const std::string& name, int status) {
        write_script(dir / "bin" / name,
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log(name).string() + "'\n"
                     "printf 'stdin=%s\\n' \"$(readlink /proc/self/fd/0)\" >> '" + log(name).string() + "'\n"
                     "if (: < /dev/tty) 2>/dev/null; then echo tty=yes; else echo tty=no; fi >> '" + log(name).string() + "'\n"
                     "exit " + std::to_string(status) + "\n");
    }
    fs::path log(const std::string& name) const { return dir / (name + ".log"); }
    ElevationEnv env(bool root, bool graphical, fs::path helper = {}) const {
        return {root, (dir / "bin").string(), graphical, std::move(helper)};
    }

    TempDir dir;
};

TEST_F(ElevationChoiceTest, RootStartsTheHelperItselfAndAsksNoLauncher) {
    fake("sudo", 0);
    fake("pkexec", 0);
    EXPECT_EQ(choose_elevation_method(env(true, true)), ElevationMethod::Direct);
    EXPECT_FALSE(fs::exists(log("sudo")));
    EXPECT_FALSE(fs::exists(log("pkexec")));
}

TEST_F(ElevationChoiceTest, PasswordlessSudoIsAskedWithoutAnyWayToPrompt) {
    fake("sudo", 0);
    fake("pkexec", 0);
    EXPECT_EQ(choose_elevation_method(env(false, true)), ElevationMethod::Sudo);
    EXPECT_EQ(read_lines(log("sudo")), (std::vector<std::string>{"-n", "true", "stdin=/dev/null", "tty=no"}));
    EXPECT_FALSE(fs::exists(log("pkexec")));
}

TEST_F(ElevationChoiceTest, SudoForTheHelperAloneIsEnough) {
    // A fake sudo that lets only the helper run without a password, as a narrow sudoers rule does.
    write_script(dir / "bin" / "sudo",
                 "printf '%s\\n' \"$*\" >> '" + log("sudo").string() + "'\n"
                 "[ \"$1 $2 $3\" = '-n -l /opt/fennox/libexec/fennox-helper' ] && exit 0\n"
                 "exit 1\n");
    fake("pkexec", 0);
    EXPECT_EQ(choose_elevation_method(env(false, true, "/opt/fennox/libexec/fennox-helper")), ElevationMethod::Sudo);
    // One question, which also covers a user who may run anything without a password.
    EXPECT_EQ(read_lines(log("sudo")), (std::vector<std::string>{"-n -l /opt/fennox/libexec/fennox-helper"}));
    // Without knowing the helper, only sudo for everything counts.
    EXPECT_EQ(choose_elevation_method(env(false, false)), ElevationMethod::Unavailable);
}

TEST_F(ElevationChoiceTest, PkexecNeedsAGraphicalSession) {
    fake("sudo", 1);  // sudo -n refuses: a password would be needed
    fake("pkexec", 0);
    EXPECT_EQ(choose_elevation_method(env(false, true)), ElevationMethod::Pkexec);
    EXPECT_EQ(choose_elevation_method(env(false, false)), ElevationMethod::Unavailable);
    // pkexec is only looked for, never started, while choosing.
    EXPECT_FALSE(fs::exists(log("pkexec")));
}

TEST_F(ElevationChoiceTest, NothingOnThePathLeavesNoWay) {
    fs::create_directories(dir / "bin");
    EXPECT_EQ(choose_elevation_method(env(false, true)), ElevationMethod::Unavailable);
    // A launcher that is not executable is not a launcher.
    write_text(dir / "bin" / "sudo", "#!/bin/sh\nexit 0\n");
    write_text(dir / "bin" / "pkexec", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(choose_elevation_method(env(false, true)), ElevationMethod::Unavailable);
}

TEST_F(ElevationChoiceTest, AGraphicalSessionIsADisplayThatIsSetAndNotEmpty) {
    struct Row {
        std::optional<std::string> display, wayland;
        bool graphical;
    };
    for (const auto& row : std::vector<Row>{{":0", std::nullopt, true},
                                            {std::nullopt, "wayland-0", true},
                                            {"", std::nullopt, false},
                                            {std::nullopt, std::nullopt, false}}) {
        ScopedEnv display("DISPLAY", row.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", row.wayland);
        EXPECT_EQ(ElevationEnv::of_process().graphical_session, row.graphical);
    }
}

TEST(ElevationMethodOnce, IsDecidedOnceForTheProcess) {
    const ElevationMethod first = elevation_method();
    {
        // Whatever changes afterwards, the first decision stands.
        ScopedEnv path("PATH", "/nonexistent");
        EXPECT_EQ(elevation_method(), first);
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(first, ElevationMethod::Direct);
    }
}

}  // namespace
}  // namespace fennox::access::test
