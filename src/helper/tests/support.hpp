#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Shared fixtures of the helper tests: temporary folders, running the built program, test certificates.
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
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Environment changes for one run: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs the built fennox-helper with the test's environment, minus every variable that could change what it
// touches (FENNOX_*, SUDO_*, PKEXEC_UID), plus `env`. `umask_value` is the child's umask when given.
ExeRun run_helper_exe(const std::vector<std::string>& args, const EnvChanges& env = {},
                      std::optional<mode_t> umask_value = std::nullopt);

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

}  // namespace fennox::helper::test
