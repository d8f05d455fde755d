#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helper/trust_store.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::run_helper_exe;
using test::TempDir;

// A trust folder and an update command of the test's own, which logs each run.
class TrustStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(trust_);
        set_update_script("echo \"run $*\" >> '" + log_.string() + "'\n");
        test::write_file(cert_, test::make_cert_pem());
    }

    void set_update_script(const std::string& body) { test::write_file(update_, "#!/bin/sh\n" + body, 0755); }

    test::EnvChanges env() const {
        return {{"FENNOX_TEST_TRUST_DIR", trust_.string()}, {"FENNOX_TEST_TRUST_UPDATE", update_.string()}};
    }

    test::ExeRun install(const fs::path& cert) const {
        return run_helper_exe({"install-ca", "--cert-path", cert.string(), "--friendly-name", "Fennox dev CA"}, env());
    }
    test::ExeRun uninstall(const std::string& thumbprint) const {
        return run_helper_exe({"uninstall-ca", "--thumbprint", thumbprint}, env());
    }

    // One line per rebuild: "run" and its arguments.
    std::string update_log() const { return fs::exists(log_) ? test::read_file(log_) : ""; }
    int update_runs() const {
        const std::string log = update_log();
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

    fs::path installed(const std::string& thumbprint) const { return trust_ / trust_file_name(thumbprint); }

    TempDir dir_;
    fs::path trust_ = dir_ / "trust";
    fs::path update_ = dir_ / "update-store";
    fs::path log_ = dir_ / "update.log";
    fs::path cert_ = dir_ / "fennox" / "ca" / "rootCA.pem";
};

TEST_F(TrustStoreTest, InstallWritesTheCertificateAndRebuildsTheBundle) {
    const std::string thumbprint = test::thumbprint_of_pem(test::read_file(cert_));
    const auto run = install(cert_);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, R"({"status":"ok","action":"install-ca","changed":true,"detail":null})"
                       "\n");
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::exists(installed(thumbprint)));
    EXPECT_EQ(test::read_file(installed(thumbprint)), test::read_file(cert_));
    struct stat st {};
    ASSERT_EQ(::stat(installed(thumbprint).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(update_runs(), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(trust_), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(TrustStoreTest, InstallAcceptsOnlyTheDevelopmentCa) {
    struct Case {
        std::string name;
        std::string content;
        std::string message;
    };
    const std::string key_block = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    const std::vector<Case> cases{
        {"not PEM", "hello", "cert path does not hold a PEM certificate"},
        {"broken DER", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
         "cert path does not hold a PEM certificate"},
        {"two certificates", test::make_cert_pem() + test::make_cert_pem(),
         "cert path must hold exactly one certificate and nothing else"},
        {"certificate and key", test::make_cert_pem() + key_block,
         "cert path must hold exactly one certificate and nothing else"},
        {"other subject", test::make_cert_pem({{{"CN", "Evil CA"}, {"O", "Fennox"}}}),
         "cert path is not the Fennox development CA certificate"},
        {"subject in other order", test::make_cert_pem({{{"O", "Fennox"}, {"CN", "Fennox Development CA"}}}),
         "cert path is not the Fennox development CA certificate"},
        {"extra subject field",
         test::make_cert_pem({{{"CN", "Fennox Development CA"}, {"O", "Fennox"}, {"OU", "x"}}}),
         "cert path is not the Fennox development CA certificate"},
        {"signed by another", test::make_cert_pem({.self_signed = false}), "cert path is not a self-signed certificate"},
        {"not a CA", test::make_cert_pem({.ca = false}), "cert path is not a certificate authority"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "fennox" / "ca" / "candidate.pem";
        test::write_file(file, c.content);
        const auto run = install(file);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, R"({"status":"error","action":"install-ca","code":"invalid_argument","message":")" +
                               c.message + "\"}\n");
    }
    EXPECT_TRUE(fs::is_empty(trust_));
    EXPECT_EQ(update_runs(), 0);
}

TEST_F(TrustStoreTest, FailedRebuildAnswersWithItsErrorOutputAndTakesTheFileBack) {
    set_update_script("echo progress\necho 'bundle broken' >&2\nexit 3\n");
    const auto run = install(cert_);
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.out, R"({"status":"error","action":"install-ca","code":"certutil_failed","message":"bundle broken\n"})"
                       "\n");
    EXPECT_TRUE(fs::is_empty(trust_));

    set_update_script("exit 1\n");  // only a status, no words: an empty message
    EXPECT_EQ(install(cert_).out, R"({"status":"error","action":"install-ca","code":"certutil_failed","message":""})"
                                  "\n");
}

TEST_F(TrustStoreTest, MissingUpdateCommandAnswersWithTheStartError) {
    fs::remove(update_);
    const auto run = install(cert_);
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.out, R"J({"status":"error","action":"install-ca","code":"certutil_failed","message":"No such file or directory (os error 2)"})J"
                       "\n");
}

TEST_F(TrustStoreTest, UninstallRemovesWhatInstallPutThereOnce) {
    const std::string thumbprint = test::thumbprint_of_pem(test::read_file(cert_));
    ASSERT_EQ(install(cert_).exit_code, 0);

    // Lower case and surrounding spaces are accepted; the file is named in upper case.
    std::string lower = thumbprint;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto run = uninstall("  " + lower + " ");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, R"({"status":"ok","action":"uninstall-ca","changed":true,"detail":null})"
                       "\n");
    EXPECT_FALSE(fs::exists(installed(thumbprint)));
    // An install only adds; after a removal the store is rebuilt afresh, so nothing of the certificate stays.
    EXPECT_EQ(update_log(), "run \nrun --fresh\n");

    const auto again = uninstall(thumbprint);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, R"({"status":"ok","action":"uninstall-ca","changed":false,"detail":null})"
                         "\n");
    EXPECT_EQ(update_runs(), 2);
}

TEST_F(TrustStoreTest, UninstallLeavesFilesItDidNotInstall) {
    const std::string thumbprint = test::thumbprint_of_pem(test::read_file(cert_));
    const std::string not_ours = R"({"status":"error","action":"uninstall-ca","code":"certutil_failed","message":")" +
                                 trust_file_name(thumbprint) +
                                 " is not a certificate this helper installed; it was left in place\"}\n";

    // Another certificate under the name of this thumbprint.
    test::write_file(installed(thumbprint), test::make_cert_pem());
    auto run = uninstall(thumbprint);
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.out, not_ours);
    EXPECT_TRUE(fs::exists(installed(thumbprint)));

    // A link under that name, even to the right certificate.
    fs::remove(installed(thumbprint));
    fs::create_symlink(cert_, installed(thumbprint));
    run = uninstall(thumbprint);
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.out, not_ours);
    EXPECT_TRUE(fs::is_symlink(installed(thumbprint)));
    EXPECT_TRUE(fs::exists(cert_));
    EXPECT_EQ(update_runs(), 0);
}

}  // namespace
}  // namespace fennox::helper
