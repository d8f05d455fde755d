#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <sys/stat.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "app/tests/temp_dir.hpp"
#include "ca/ca_paths.hpp"
#include "ca/ensure_ca.hpp"
#include "ca/site_cert.hpp"
#include "ca/tests/support.hpp"

using namespace fennox::ca;
using namespace fennox::ca::testing;
using fennox::test_support::TempDir;
namespace fs = std::filesystem;

namespace {

class AuthorityTest : public ::testing::Test {
protected:
    TempDir tmp_;
    // Two levels that do not exist yet: ensure_ca creates the folder with its parents.
    fs::path ca_ = tmp_ / "data" / "ca";

    LocalCa ensure() {
        auto ca = ensure_ca(ca_);
        if (!ca) throw std::runtime_error(ca.error().message());
        return std::move(*ca);
    }
};

}  // namespace

TEST_F(AuthorityTest, FirstRunCreatesPrivateFolderAndMatchingPair) {
    LocalCa ca = ensure();
    EXPECT_EQ(mode_of(ca_), 0700u);
    EXPECT_EQ(mode_of(root_cert_path(ca_)), 0644u);
    EXPECT_EQ(mode_of(root_key_path(ca_)), 0600u);
    const std::string cert = read_text(root_cert_path(ca_));
    const std::string key = read_text(root_key_path(ca_));
    EXPECT_EQ(ca.cert_pem(), cert);
    EXPECT_TRUE(cert.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\n"));  // PKCS #8, not encrypted
    EXPECT_TRUE(key_matches_cert(cert, key));
    // No temporary file is left; the lock file stays for the next creator.
    EXPECT_EQ(names_in(ca_), (std::set<std::string>{"rootCA-key.pem", "rootCA.lock", "rootCA.pem"}));
}

TEST_F(AuthorityTest, ModesDoNotDependOnTheUmask) {
    const mode_t old = ::umask(0);
    LocalCa ca = ensure();
    ::umask(old);
    EXPECT_EQ(mode_of(ca_), 0700u);
    EXPECT_EQ(mode_of(root_cert_path(ca_)), 0644u);
    EXPECT_EQ(mode_of(root_key_path(ca_)), 0600u);
}

TEST_F(AuthorityTest, CertificateShowsTheAuthorityFields) {
    FENNOX_REQUIRE_OPENSSL();
    ensure();
    auto text = run_openssl({"x509", "-in", root_cert_path(ca_).string(), "-noout", "-text"});
    ASSERT_TRUE(text && text->ok) << (text ? text->output : "");
    const std::string& out = text->output;
    for (const char* expected : {
             "Version: 3 (0x2)",
             "Signature Algorithm: ecdsa-with-SHA256",
             "Issuer: CN = Fennox Development CA, O = Fennox\n",
             "Subject: CN = Fennox Development CA, O = Fennox\n",
             "Not Before: Jan  1 00:00:00 2024 GMT",
             "Not After : Jan  1 00:00:00 2034 GMT",
             "NIST CURVE: P-256",
             "X509v3 Basic Constraints: critical\n                CA:TRUE\n",
             "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign\n",
             "X509v3 Subject Key Identifier",
         }) {
        EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
    for (const char* absent : {"pathlen", "Extended Key Usage", "Subject Alternative Name"}) {
        EXPECT_EQ(out.find(absent), std::string::npos) << "unexpected: " << absent << "\n" << out;
    }
    // Self-signed and well-formed by the strict rules.
    auto verify = run_openssl({"verify", "-x509_strict", "-CAfile", root_cert_path(ca_).string(),
                               root_cert_path(ca_).string()});
    ASSERT_TRUE(verify);
    EXPECT_TRUE(verify->ok) << verify->output;
}

TEST_F(AuthorityTest, SerialNumbersAreRandom) {
    FENNOX_REQUIRE_OPENSSL();
    auto serial = [&] {
        auto run = run_openssl({"x509", "-in", root_cert_path(ca_).string(), "-noout", "-serial"});
        return run && run->ok ? run->output : std::string("?");
    };
    ensure();
    const std::string first = serial();
    fs::remove_all(ca_);
    ensure();
    EXPECT_NE(first, serial());
}

TEST_F(AuthorityTest, SecondRunLoadsAndWritesNothing) {
    LocalCa first = ensure();
    const auto before = snapshot(tmp_.path());
    LocalCa second = ensure();
    EXPECT_EQ(snapshot(tmp_.path()), before);
    EXPECT_EQ(second.cert_pem(), first.cert_pem());
    // The loaded authority signs: a certificate it issues verifies against the stored file.
    ASSERT_TRUE(issue_site_cert(second, ca_, "blog.local"));
    EXPECT_TRUE(key_matches_cert(first.cert_pem(), read_text(root_key_path(ca_))));
}

TEST_F(AuthorityTest, OneFileMissingMakesBothAnew) {
    for (bool keep_cert : {true, false}) {
        SCOPED_TRACE(keep_cert ? "only rootCA.pem left" : "only rootCA-key.pem left");
        fs::remove_all(ca_);
        ensure();
        const std::string old_cert = read_text(root_cert_path(ca_));
        const std::string old_key = read_text(root_key_path(ca_));
        fs::remove(keep_cert ? root_key_path(ca_) : root_cert_path(ca_));

        LocalCa ca = ensure();
        const std::string cert = read_text(root_cert_path(ca_));
        const std::string key = read_text(root_key_path(ca_));
        EXPECT_NE(cert, old_cert);
        EXPECT_NE(key, old_key);
        EXPECT_EQ(ca.cert_pem(), cert);
        EXPECT_TRUE(key_matches_cert(cert, key));
        EXPECT_EQ(mode_of(root_key_path(ca_)), 0600u);
    }
}

TEST_F(AuthorityTest, DamagedFilesFailAndStayUntouched) {
    struct Case {
        const char* name;
        bool damage_cert;  // else the key
        std::string content;
        std::string expected;  // start of the message
    };
    const Case cases[] = {
        {"garbage certificate", true, "not a certificate\n",
         "certificate generation failed: rootCA.pem holds no readable certificate"},
        {"empty certificate", true, "", "certificate generation failed: rootCA.pem holds no readable certificate"},
        {"truncated certificate", true, "-----BEGIN CERTIFICATE-----\nMIIB\n",
         "certificate generation failed: rootCA.pem holds no readable certificate"},
        {"garbage key", false, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
         "certificate generation failed: rootCA-key.pem holds no readable private key"},
        {"empty key", false, "", "certificate generation failed: rootCA-key.pem holds no readable private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ca_);
        ensure();
        write_text(c.damage_cert ? root_cert_path(ca_) : root_key_path(ca_), c.content);
        const auto before = snapshot(tmp_.path());
        for (int run = 0; run < 2; ++run) {  // not repaired: every run fails alike
            auto ca = ensure_ca(ca_);
            ASSERT_FALSE(ca);
            EXPECT_EQ(ca.error().kind(), CaError::Kind::Gen);
            EXPECT_TRUE(ca.error().message().starts_with(c.expected)) << ca.error().message();
        }
        EXPECT_EQ(snapshot(tmp_.path()), before);
    }
}

TEST_F(AuthorityTest, EncryptedKeyIsRefusedWithoutAskingForAPassphrase) {
    FENNOX_REQUIRE_OPENSSL();
    ensure();
    const fs::path encrypted = tmp_ / "encrypted.pem";
    auto run = run_openssl({"pkey", "-in", root_key_path(ca_).string(), "-aes256", "-passout", "pass:secret", "-out",
                            encrypted.string()});
    ASSERT_TRUE(run && run->ok) << (run ? run->output : "");
    fs::copy_file(encrypted, root_key_path(ca_), fs::copy_options::overwrite_existing);
    auto ca = ensure_ca(ca_);
    ASSERT_FALSE(ca);
    EXPECT_EQ(ca.error().kind(), CaError::Kind::Gen);
}

TEST_F(AuthorityTest, UnreadableFileIsAnIoError) {
    ensure();
    fs::remove(root_cert_path(ca_));
    fs::create_directory(root_cert_path(ca_));  // exists, but cannot be read as a file
    const auto before = snapshot(tmp_.path());
    auto ca = ensure_ca(ca_);
    ASSERT_FALSE(ca);
    EXPECT_EQ(ca.error().kind(), CaError::Kind::Io);
    EXPECT_EQ(ca.error().message(), "io: " + root_cert_path(ca_).string() + ": Is a directory (os error 21)");
    EXPECT_EQ(snapshot(tmp_.path()), before);
}

namespace {

// An authority made elsewhere: another subject, an RSA key, no subject key identifier, and a
// validity that ended long ago.
void write_foreign_authority(const fs::path& ca_dir) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    ASN1_TIME_set(X509_getm_notBefore(cert), 946684800);  // 2000-01-01
    ASN1_TIME_set(X509_getm_notAfter(cert), 978307200);   // 2001-01-01
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Old Dev Root"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ca_flag = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert, ca_flag, -1);
    X509_EXTENSION_free(ca_flag);
    X509_sign(cert, key, EVP_sha256());
    fs::create_directories(ca_dir);
    FILE* f = std::fopen(root_cert_path(ca_dir).c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(root_key_path(ca_dir).c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace

TEST_F(AuthorityTest, StoredAuthorityIsUsedAsItIsEvenExpired) {
    FENNOX_REQUIRE_OPENSSL();
    write_foreign_authority(ca_);
    const std::string stored = read_text(root_cert_path(ca_));
    const auto before = snapshot(tmp_.path());
    LocalCa ca = ensure();
    EXPECT_EQ(snapshot(tmp_.path()), before);
    EXPECT_EQ(ca.cert_pem(), stored);

    ASSERT_TRUE(issue_site_cert(ca, ca_, "blog.local"));
    const std::string site = site_cert_path(ca_, "blog.local").string();
    auto text = run_openssl({"x509", "-in", site, "-noout", "-text"});
    ASSERT_TRUE(text && text->ok);
    EXPECT_NE(text->output.find("Issuer: CN = Old Dev Root\n"), std::string::npos) << text->output;
    EXPECT_NE(text->output.find("X509v3 Authority Key Identifier"), std::string::npos) << text->output;
    auto verify = run_openssl({"verify", "-no_check_time", "-CAfile", root_cert_path(ca_).string(), site});
    ASSERT_TRUE(verify);
    EXPECT_TRUE(verify->ok) << verify->output;
}
