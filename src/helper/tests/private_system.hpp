#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "helper/unique_fd.hpp"
#include "support.hpp"

// Running the installed helper as root without changing the machine.
namespace fennox::helper::test {

// The places a root run of the helper (and the trust-store rebuild with its hooks) may write.
inline const std::vector<std::filesystem::path> system_places{
    "/etc",  // hosts (with its lock and temporary file), ssl/certs with Java's keystore, ca-certificates
    "/usr/local/share/ca-certificates",
    "/var/lib/ca-certificates",
    "/var/lib/ca-certificates-java",
};

// While it lives, the test process stands in a mount namespace of its own in which each of `system_places` (or
// its nearest existing parent) is an overlay whose changes land on a private tmpfs, and the hosts file and the
// trust store's folders are private copies on that tmpfs: the test sees the machine's files as they were when it
// began, and every change, its own or a child's, stays in the namespace. The trust store's hooks are
// replaced by one that records how it was called, so no hook reaches beyond the namespace (Java's hook runs
// the package manager). Leaving returns to the process's own namespace, root folder and working folder (a
// process in a chroot stays in it), and the copies vanish.
class PrivateSystem {
public:
    PrivateSystem();
    ~PrivateSystem();
    PrivateSystem(const PrivateSystem&) = delete;
    PrivateSystem& operator=(const PrivateSystem&) = delete;

    // Empty when the namespace stands; otherwise why it could not be made (no root, no mount rights).
    [[nodiscard]] const std::string& unavailable() const { return unavailable_; }

    // What the store's hooks received (read while the namespace stands): per call, "args:", "ulimit-f:", "umask:", the Sig lines of
    // /proc/self/status, then the lines on its standard input, then "end".
    [[nodiscard]] std::string hook_log() const;

private:
    void enter();
    void leave();

    TempDir dir_;
    UniqueFd own_namespace_;
    UniqueFd own_root_;
    UniqueFd own_folder_;
    bool inside_ = false;
    std::string unavailable_;
};

// A listing of the machine's hosts file and trust store (names, types, modes, link targets, content digests),
// to compare before and after a test.
std::string machine_fingerprint();

// Tests that run the installed helper as root: each runs inside a `PrivateSystem` (skipped where none can be
// made) and checks at its end that the machine's hosts file and trust store are exactly as they were.
class PrivateSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the installed helper's root runs need root";
        before_ = machine_fingerprint();
        system_.emplace();
        if (!system_->unavailable().empty()) GTEST_SKIP() << "no private mount namespace: " << system_->unavailable();
    }

    void TearDown() override {
        if (!system_) return;
        system_.reset();
        EXPECT_EQ(machine_fingerprint(), before_) << "the machine's hosts file or trust store changed during the test";
    }

    std::optional<PrivateSystem> system_;

private:
    std::string before_;
};

}  // namespace fennox::helper::test
