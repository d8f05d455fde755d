/*
 * Runs the helper's allow-port-bind action on files in a temporary fennox/runtimes tree and checks
 * the exit code and JSON reply. The cases are a grant and its repeat, a refusal of the file name,
 * and a run without the privilege to grant. Only the grant needs root and a real nginx; the other
 * two make do with empty files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "helper/process.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::run_helper_exe;
using test::TempDir;

// Gives an empty string when getcap could not be run, so a search in the result fails as an
// ordinary expectation.
std::string getcap(const fs::path& file) {
    const auto run = run_process("/usr/sbin/getcap", {file.string()});
    return run ? run->out : "";
}

TEST(AllowPortBind, GrantsTheCapabilityToARuntimeNginxOnce) {
    if (!test::running_as_root()) GTEST_SKIP() << "setting file capabilities needs root";
    if (!fs::exists("/usr/sbin/nginx") || !fs::exists("/usr/sbin/getcap")) GTEST_SKIP() << "nginx or getcap missing";
    TempDir dir;
    const fs::path nginx = dir / "fennox" / "runtimes" / "nginx" / "1.30.4" / "nginx";
    fs::create_directories(nginx.parent_path());
    // Working on a copy keeps the capability off the system's own nginx.
    fs::copy_file("/usr/sbin/nginx", nginx);

    const auto run = run_helper_exe({"allow-port-bind", "--exe", nginx.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, R"({"status":"ok","action":"allow-port-bind","changed":true,"detail":{"granted":"cap_net_bind_service"}})"
                       "\n");
    EXPECT_NE(getcap(nginx).find("cap_net_bind_service=ep"), std::string::npos) << getcap(nginx);

    // The repeat succeeds as well, but reports changed as false because the capability is already
    // there.
    const auto again = run_helper_exe({"allow-port-bind", "--exe", nginx.string()});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, R"({"status":"ok","action":"allow-port-bind","changed":false,"detail":{"granted":"cap_net_bind_service"}})"
                         "\n");
}

TEST(AllowPortBind, RefusesWhatIsNotARuntimeWebServer) {
    TempDir dir;
    // The folders are right here, so only the name php-cgi can cause the refusal.
    const fs::path php = dir / "fennox" / "runtimes" / "php" / "8.3" / "php-cgi";
    test::write_file(php, "", 0755);
    const auto run = run_helper_exe({"allow-port-bind", "--exe", php.string()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, R"({"status":"error","action":"allow-port-bind","code":"invalid_argument","message":"php-cgi is not a bundled web server"})"
                       "\n");
}

// Runs as `nobody` when the test is root.
TEST(AllowPortBind, WithoutTheRightAnswersPortBindFailed) {
    TempDir dir;
    const fs::path nginx = dir / "fennox" / "runtimes" / "nginx" / "1.30.4" / "nginx";
    test::write_file(nginx, "", 0755);
    test::SpawnOptions o;
    if (test::running_as_root()) {
        o.user = test::nobody;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), test::nobody, test::nobody), 0);
        }
        // The recursive walk visits what lies below the folder but not the folder itself, so that
        // one is handed over separately.
        ASSERT_EQ(::chown(dir.path().c_str(), test::nobody, test::nobody), 0);
    }
    const auto run = test::spawn_program(test::helper_under_test, {"allow-port-bind", "--exe", nginx.string()}, o).wait();
    EXPECT_EQ(run.exit_code, 7);
    EXPECT_NE(run.out.find(R"("code":"port_bind_failed")"), std::string::npos);
}

}  // namespace
}  // namespace fennox::helper
