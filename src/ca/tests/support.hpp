#pragma once
// Shared helpers of the certificate-authority tests: the openssl command line, file modes and a
// picture of a folder tree to show that nothing was written.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fennox::ca::testing {

// The openssl command's output (stdout and stderr together) and whether it succeeded; none when
// the command is not installed.
struct ToolRun {
    bool ok = false;
    std::string output;
};
std::optional<ToolRun> run_openssl(const std::vector<std::string>& args);

// Skips the test when the openssl command is missing, or fails it when the environment says the
// machine was set up (CI=true), where it must be there.
#define FENNOX_REQUIRE_OPENSSL()                                                                     \
    do {                                                                                             \
        if (!::fennox::ca::testing::openssl_installed()) {                                           \
            if (::fennox::ca::testing::machine_is_set_up()) FAIL() << "the openssl command is missing"; \
            GTEST_SKIP() << "the openssl command is not installed";                                  \
        }                                                                                            \
    } while (0)
bool openssl_installed();
bool machine_is_set_up();

// The permission bits of a file or folder (not following a link).
unsigned mode_of(const std::filesystem::path& path);

// The names in one folder.
std::set<std::string> names_in(const std::filesystem::path& dir);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Every entry below `root` by relative path: type, mode, inode, change time and file content. Equal
// pictures mean nothing was created, removed, replaced or rewritten.
struct Node {
    char type = '?';
    unsigned mode = 0;
    unsigned long inode = 0;
    long long ctime_ns = 0;
    std::string content;
    friend bool operator==(const Node&, const Node&) = default;
};
std::map<std::string, Node> snapshot(const std::filesystem::path& root);

// Whether the PEM private key belongs to the PEM certificate.
bool key_matches_cert(const std::string& cert_pem, const std::string& key_pem);

}  // namespace fennox::ca::testing
