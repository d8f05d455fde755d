#include <gtest/gtest.h>
#include <unistd.h>

#include "helper/trust_store.hpp"
#include "private_system.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::TempDir;

const fs::path certs_dir = "/etc/ssl/certs";
const fs::path bundle = certs_dir / "ca-certificates.crt";

// The last call of the store's hooks in the recorded log: from its last "args:" line on.
std::string last_hook_call(const std::string& log) {
    const auto at = log.rfind("args:");
    return at == std::string::npos ? std::string() : log.substr(at);
}

std::vector<fs::path> dangling_links(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        if (entry.is_symlink(ec) && !fs::exists(entry.path(), ec)) out.push_back(entry.path());
    }
    return out;
}

std::vector<fs::path> entries_naming(const fs::path& dir, const std::string& word) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().find(word) != std::string::npos) out.push_back(entry.path());
    }
    return out;
}

// The installed helper, run as root, against the real trust store and hosts file of a private copy of the system.
class SystemStore : public test::PrivateSystemTest {
protected:
    void SetUp() override {
        PrivateSystemTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(system_trust_update)) {
            if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
                FAIL() << "update-ca-certificates is not installed";
            }
            GTEST_SKIP() << "update-ca-certificates is not installed";
        }
        test::write_file(cert_, pem_);
    }

    test::ExeRun install(const test::EnvChanges& env = {}) const {
        return test::run_installed_helper({"install-ca", "--cert-path", cert_.string(), "--friendly-name", "x"},
                                          {.env = env});
    }
    test::ExeRun uninstall(const test::EnvChanges& env = {}) const {
        return test::run_installed_helper({"uninstall-ca", "--thumbprint", thumbprint_}, {.env = env});
    }

    TempDir dir_;
    std::string pem_ = test::make_cert_pem();
    std::string thumbprint_ = test::thumbprint_of_pem(pem_);
    fs::path cert_ = dir_ / "fennox" / "ca" / "rootCA.pem";
    fs::path stored_ = fs::path(system_trust_dir) / trust_file_name(thumbprint_);
    // The certificate's base64 body, as the bundle holds it.
    std::string body_ = pem_.substr(pem_.find('\n') + 1, 64);
};

TEST_F(SystemStore, UninstallLeavesNothingOfTheCertificateBehind) {
    const auto installed = install();
    ASSERT_EQ(installed.exit_code, 0) << installed.out;
    EXPECT_TRUE(fs::exists(stored_));
    EXPECT_NE(test::read_file(bundle).find(body_), std::string::npos);
    EXPECT_FALSE(entries_naming(certs_dir, thumbprint_).empty());
    EXPECT_NE(last_hook_call(system_->hook_log()).find(thumbprint_), std::string::npos);  // the hooks heard of it

    const auto removed = uninstall();
    ASSERT_EQ(removed.exit_code, 0) << removed.out;
    EXPECT_FALSE(fs::exists(stored_));
    EXPECT_EQ(test::read_file(bundle).find(body_), std::string::npos);
    EXPECT_EQ(entries_naming(certs_dir, thumbprint_), std::vector<fs::path>{});
    EXPECT_EQ(dangling_links(certs_dir), std::vector<fs::path>{});
    // The hooks (Java's keystore among them on a real system) were handed the whole store again, without it.
    const std::string call = last_hook_call(system_->hook_log());
    EXPECT_NE(call.find("\n+/etc/ssl/certs/"), std::string::npos) << call;
    EXPECT_EQ(call.find(thumbprint_), std::string::npos) << call;
}

// Plain root, or root through sudo from root: the environment once chose the trust folder and the rebuild program
// for such runs. It chooses neither now. The hosts file is the one root names, for root acts for itself either way
// (fennox, run as root, starts the helper itself and reads that same file).
TEST_F(SystemStore, RootRunsTakeNoProgramOrTrustPathFromTheEnvironment) {
    const fs::path marker = dir_ / "marker";
    const fs::path program = dir_ / "update-store";
    test::write_file(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
    const fs::path env_trust = dir_ / "env-trust";
    const fs::path env_hosts = dir_ / "env-hosts";
    fs::create_directories(env_trust);

    // Each launch rebuilds the store once, which takes seconds: two launches are enough.
    const std::vector<test::EnvChanges> launches{{}, {{"SUDO_UID", "0"}}};
    int site = 1;
    for (test::EnvChanges env : launches) {
        SCOPED_TRACE(env.empty() ? "plain root" : "root through a launcher naming root");
        env["FENNOX_TRUST_DIR"] = env_trust.string();
        env["FENNOX_TRUST_UPDATE_CMD"] = program.string();
        env["FENNOX_HOSTS_PATH"] = env_hosts.string();

        fs::remove(stored_);
        fs::remove(env_hosts);
        const auto installed = install(env);
        EXPECT_EQ(installed.exit_code, 0) << installed.out;
        EXPECT_TRUE(fs::exists(stored_));

        const std::string id = std::to_string(site++);
        const std::string system_before = test::read_file("/etc/hosts");
        const auto added = test::run_installed_helper({"add-hosts-entry", "--site-id", id, "--hostname", "a.local"},
                                                      {.env = env});
        EXPECT_EQ(added.exit_code, 0) << added.out;
        const std::string line = "127.0.0.1 a.local # site:" + id + test::account_record(0) + "\n";
        EXPECT_EQ(test::read_file(env_hosts), "# BEGIN fennox managed block\n" + line + "# END fennox managed block\n");
        EXPECT_EQ(test::read_file("/etc/hosts"), system_before);

        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(fs::is_empty(env_trust));
    }
}

// Without any privilege the program may write only what its user could write anyway: it honours FENNOX_HOSTS_PATH
// and still no trust-store variable. Runs as `nobody` when the test is root.
TEST(InstalledHelper, AnUnprivilegedRunHonoursOnlyTheHostsPath) {
    TempDir dir;
    const std::string pem = test::make_cert_pem();
    const fs::path cert = dir / "fennox" / "ca" / "rootCA.pem";
    test::write_file(cert, pem);
    const fs::path marker = dir / "marker";
    const fs::path program = dir / "update-store";
    test::write_file(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n", 0755);
    const fs::path env_trust = dir / "env-trust";
    fs::create_directories(env_trust);
    test::SpawnOptions o{.env = {{"FENNOX_TRUST_DIR", env_trust.string()},
                                 {"FENNOX_TRUST_UPDATE_CMD", program.string()},
                                 {"FENNOX_HOSTS_PATH", (dir / "hosts").string()}}};
    if (test::running_as_root()) {
        o.user = test::nobody;
        for (const auto& p : fs::recursive_directory_iterator(dir.path())) {
            ASSERT_EQ(::lchown(p.path().c_str(), test::nobody, test::nobody), 0);
        }
        ASSERT_EQ(::chown(dir.path().c_str(), test::nobody, test::nobody), 0);
    }

    const auto added = test::run_installed_helper({"add-hosts-entry", "--site-id", "4", "--hostname", "a.local"}, o);
    EXPECT_EQ(added.exit_code, 0) << added.out;
    const uid_t account = test::running_as_root() ? test::nobody : ::getuid();
    EXPECT_EQ(test::read_file(dir / "hosts"), "# BEGIN fennox managed block\n127.0.0.1 a.local # site:4" +
                                                  test::account_record(account) + "\n# END fennox managed block\n");

    // The system store refuses an ordinary user; the store the environment named is not used.
    const auto installed =
        test::run_installed_helper({"install-ca", "--cert-path", cert.string(), "--friendly-name", "x"}, o);
    EXPECT_EQ(installed.exit_code, 5) << installed.out;
    EXPECT_NE(installed.out.find(R"("code":"certutil_failed")"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_empty(env_trust));
}

}  // namespace
}  // namespace fennox::helper
