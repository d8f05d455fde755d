/*
 * Reruns the current test in a child process with its own network and pid namespaces, and carries
 * the result back. The same function runs on both sides: an environment variable tells the child
 * to go on with the body instead of starting another child.
 */
#include "router/tests/private_network.hpp"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fennox::router::testing {

namespace {

constexpr const char* kInsideVariable = "FENNOX_ROUTER_PRIVATE_NETWORK";

bool bring_loopback_up() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // Adds to the flags just read, so the others stay set.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

OutsideRun run_in_private_network() {
    if (const char* inside = std::getenv(kInsideVariable); inside != nullptr && std::string(inside) == "1") {
        // Static, so it is done once per process.
        static const bool up = bring_loopback_up();
        if (!up) ADD_FAILURE() << "could not bring the loopback interface up";
        return {};
    }
    if (::geteuid() != 0) return {false, "a private network namespace needs root"};
    if (!fs::exists(kDebianNginx)) return {false, "Debian's nginx is not installed"};

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Resolved here because inside unshare the link would lead to unshare itself.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    auto result = run({"unshare", "--net", "--pid", "--fork", "--mount-proc", "--kill-child", self.string(),
                       "--gtest_filter=" + name, "--gtest_color=no"},
                      {{kInsideVariable, "1"}});
    const std::string output = result.out + result.err;
    if (!result.status.success() && output.find("unshare failed") != std::string::npos) {
        return {false, "no private namespaces here: " + output};
    }
    // A skipped test also exits with success, so only its output tells it from a pass.
    if (output.find("[  SKIPPED ]") != std::string::npos && result.status.success()) {
        return {false, "skipped inside the private network: " + output};
    }
    EXPECT_TRUE(result.status.success()) << "inside the private network (" << result.status.describe() << "):\n"
                                         << output;
    // Done even after a failure, which the expectation above has already recorded.
    return {true, {}};
}

}  // namespace fennox::router::testing
