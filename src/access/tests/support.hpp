#pragma once
// Shared pieces of the access tests: small programs written by the test, the built helper, and the
// guard that the machine's hosts file is never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/scoped_env.hpp"
#include "app/tests/temp_dir.hpp"

namespace fennox::access::test {

using test_support::ScopedEnv;
using test_support::TempDir;

// Writes an executable shell script: "#!/bin/sh", then `body`.
void write_script(const std::filesystem::path& path, const std::string& body);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// The lines of a file, without their line feeds.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// Two installs of a helper that only fails, below `dir` (which the test made, so root's when it runs
// as root): one where only root can change it (a root-owned folder, as /usr/local/libexec), one in a
// folder of the account nobody (as ~/.local/libexec is its user's). Both folders are open for every
// account to enter. Handing a folder to nobody needs root.
struct HelperInstalls {
    std::filesystem::path root_only;
    std::filesystem::path users;
};
HelperInstalls helper_installs(const std::filesystem::path& dir);

// fennox-helper as its own tests run it: the program's build for tests, which performs the same run
// but works on the hosts file a test names (the installed program, run as root, would take the
// system's).
struct RealHelper {
    std::filesystem::path program;
    std::string hosts_variable;  // the variable through which the helper is told its hosts file
};
RealHelper real_helper();

// While it lives, this thread (and what it starts) sees test files in place of /etc/hosts and
// /etc/nsswitch.conf (and /etc/resolv.conf when given), in a mount namespace of its own; needs
// root. A file the machine does not have (a minimal system has no hosts file) is made in a
// private overlay on /etc whose changes stay in `dir`. For a test in which the helper, run as
// root, writes the hosts file (with its lock and temporary file beside it), all of /etc is such a
// private overlay and the files are written into it (EtcWrites::Private).
enum class EtcWrites { FilesOnly, Private };

class SystemFiles {
public:
    SystemFiles(const std::filesystem::path& dir, const std::string& hosts,
                const std::string& nsswitch = "hosts: files\n",
                const std::optional<std::string>& resolv = std::nullopt, EtcWrites writes = EtcWrites::FilesOnly);
    ~SystemFiles();
    SystemFiles(const SystemFiles&) = delete;
    SystemFiles& operator=(const SystemFiles&) = delete;

    // `user` may run `program` as root through sudo without a password, and nothing else: a private
    // /etc/sudoers.d in the namespace holds the one rule. False where sudo is not installed.
    bool allow_sudo(const std::string& user, const std::filesystem::path& program);

private:
    void overlay(const std::filesystem::path& file, const std::filesystem::path& target, const std::string& text);
    bool private_etc();

    std::filesystem::path dir_;
    std::vector<std::filesystem::path> mounted_;
};

// Every access test checks at its end that the machine's hosts file is exactly as it was, and that
// no lock or temporary file of the helper appeared beside it.
class AccessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::optional<std::string> hosts_before_;
    std::vector<bool> beside_before_;
};

}  // namespace fennox::access::test
