#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/unique_fd.hpp"

// Shared fixtures of the helper tests: temporary folders, running the programs, test certificates.
namespace fennox::helper::test {

// A fresh folder under the system temp folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

struct ExeRun {
    int exit_code = -1;  // 128 + the signal for a run that a signal ended
    std::string out;
    std::string err;
};

// Environment changes for one run: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// How a child starts. Its environment is the test's own, minus every variable that could change what the helper
// touches (FENNOX_*, SUDO_*, PKEXEC_UID, XDG_DATA_HOME), plus `env`.
struct SpawnOptions {
    EnvChanges env;
    std::optional<mode_t> umask;
    // Run as this user, with the group of the same number (the test must be root). The program started is then a
    // copy that the user can reach wherever the build folder lies.
    std::optional<uid_t> user;
    // Run with this group (real and effective) and no others, the user staying as it is: with `user` unset, root
    // with an ordinary user's group, as in a set-uid start.
    std::optional<gid_t> group;
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<int, rlimit>> limits;
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
};

// A started child whose standard output and error are captured.
class Child {
public:
    Child(pid_t pid, UniqueFd out, UniqueFd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
    // The moved-from child no longer owns the process (its end would kill it).
    Child(Child&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), out_(std::move(other.out_)), err_(std::move(other.err_)) {}
    ~Child();
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Whether the child has ended (it is not reaped, so wait() still gives its outputs and status).
    [[nodiscard]] bool ended() const;
    // Reads both outputs to their end and reaps the child.
    ExeRun wait();

private:
    pid_t pid_;
    UniqueFd out_;
    UniqueFd err_;
};

Child spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const SpawnOptions& options = {});

// The helper built for tests (see helper_under_test.cpp): aimed at test files by FENNOX_TEST_* variables.
inline const std::filesystem::path helper_under_test = FENNOX_HELPER_UNDER_TEST;
// The program as it is installed; as root, tests run it only inside a `PrivateSystem`.
inline const std::filesystem::path installed_helper = FENNOX_HELPER_EXE;

ExeRun run_helper_exe(const std::vector<std::string>& args, const EnvChanges& env = {},
                      std::optional<mode_t> umask_value = std::nullopt);
ExeRun run_installed_helper(const std::vector<std::string>& args, const SpawnOptions& options = {});

void write_file(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644);
std::string read_file(const std::filesystem::path& path);

struct CertSpec {
    std::vector<std::pair<std::string, std::string>> subject{{"CN", "Fennox Development CA"}, {"O", "Fennox"}};
    bool self_signed = true;
    bool ca = true;
};

// A new certificate as PEM text.
std::string make_cert_pem(const CertSpec& spec = {});

// SHA-1 thumbprint of the (first) certificate in the PEM text, upper-case hex.
std::string thumbprint_of_pem(const std::string& pem);

bool running_as_root();

// " uid:{uid}": how a managed hosts line records the account whose run of the helper wrote it.
std::string account_record(uid_t uid);

// The unprivileged account tests run as when they run as root.
inline constexpr uid_t nobody = 65534;

}  // namespace fennox::helper::test
