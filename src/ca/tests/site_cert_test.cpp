#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "app/tests/temp_dir.hpp"
#include "ca/ca_paths.hpp"
#include "ca/ensure_ca.hpp"
#include "ca/key_acl.hpp"
#include "ca/site_cert.hpp"
#include "ca/tests/support.hpp"

using namespace fennox::ca;
using namespace fennox::ca::testing;
using fennox::test_support::TempDir;
namespace fs = std::filesystem;

namespace {

class SiteCertTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto ca = ensure_ca(ca_);
        ASSERT_TRUE(ca) << ca.error().message();
        ca_value_.emplace(std::move(*ca));
    }
    const LocalCa& ca() const { return *ca_value_; }

    SiteCertPem issue(std::string_view domain) {
        auto pem = issue_site_cert(ca(), ca_, domain);
        if (!pem) throw std::runtime_error(pem.error().message());
        return std::move(*pem);
    }

    TempDir tmp_;
    fs::path ca_ = tmp_ / "ca";
    std::optional<LocalCa> ca_value_;
};

// The hex key identifier that follows `label` in `openssl x509 -text` output.
std::string key_id_after(const std::string& text, const std::string& label) {
    std::smatch m;
    std::regex re(label + R"(:\s*\n\s*(?:keyid:)?([0-9A-F:]+))");
    return std::regex_search(text, m, re) ? m[1].str() : "";
}

}  // namespace

TEST_F(SiteCertTest, PathsArePerDomainBelowSites) {
    EXPECT_EQ(site_cert_path("/d/ca", "blog.local"), fs::path("/d/ca/sites/blog.local/cert.pem"));
    EXPECT_EQ(site_key_path("/d/ca", "blog.local"), fs::path("/d/ca/sites/blog.local/key.pem"));
    // A site stored with an address-like domain before those were refused has a folder of its own.
    EXPECT_EQ(site_cert_path("/d/ca", "10.1.2.3"), fs::path("/d/ca/sites/10.1.2.3/cert.pem"));
    EXPECT_EQ(root_cert_path("/d/ca"), fs::path("/d/ca/rootCA.pem"));
    EXPECT_EQ(root_key_path("/d/ca"), fs::path("/d/ca/rootCA-key.pem"));
}

TEST_F(SiteCertTest, IssueWritesPrivateKeyAndPublicCertificate) {
    const mode_t old = ::umask(0);  // the modes must not depend on it
    SiteCertPem pem = issue("blog.local");
    ::umask(old);
    const fs::path dir = ca_ / "sites" / "blog.local";
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"cert.pem", "key.pem"}));
    EXPECT_EQ(read_text(dir / "cert.pem"), pem.cert_pem);
    EXPECT_EQ(read_text(dir / "key.pem"), pem.key_pem);
    EXPECT_EQ(mode_of(dir / "key.pem"), 0600u);
    EXPECT_EQ(mode_of(dir / "cert.pem"), 0644u);
    EXPECT_EQ(mode_of(ca_), 0700u);
    EXPECT_TRUE(pem.key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_TRUE(key_matches_cert(pem.cert_pem, pem.key_pem));
}

// A site stored with an address-like domain before those were refused still gets its certificate.
TEST_F(SiteCertTest, ARecordedAddressLikeDomainIsIssuedInItsOwnFolder) {
    SiteCertPem pem = issue("10.1.2.3");
    EXPECT_EQ(read_text(ca_ / "sites" / "10.1.2.3" / "cert.pem"), pem.cert_pem);
}

TEST_F(SiteCertTest, CertificateShowsTheSiteFieldsAndVerifies) {
    FENNOX_REQUIRE_OPENSSL();
    issue("blog.local");
    const std::string cert = site_cert_path(ca_, "blog.local").string();
    const std::string root = root_cert_path(ca_).string();
    auto text = run_openssl({"x509", "-in", cert, "-noout", "-text"});
    ASSERT_TRUE(text && text->ok) << (text ? text->output : "");
    const std::string& out = text->output;
    for (const char* expected : {
             "Version: 3 (0x2)",
             "Signature Algorithm: ecdsa-with-SHA256",
             "Issuer: CN = Fennox Development CA, O = Fennox\n",
             "Not Before: Jan  1 00:00:00 2024 GMT",
             "Not After : Jan  1 00:00:00 2034 GMT",
             "NIST CURVE: P-256",
             "X509v3 Subject Alternative Name: \n                DNS:blog.local, DNS:*.blog.local\n",
             "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
             "X509v3 Basic Constraints: critical\n                CA:FALSE\n",
         }) {
        EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    }
    EXPECT_EQ(out.find("X509v3 Key Usage"), std::string::npos) << out;
    // The subject names neither the site nor the authority.
    std::smatch subject;
    ASSERT_TRUE(std::regex_search(out, subject, std::regex("Subject: (.*)\n")));
    EXPECT_EQ(subject[1].str().find("blog"), std::string::npos);
    EXPECT_EQ(subject[1].str().find("Fennox Development CA"), std::string::npos);

    auto root_text = run_openssl({"x509", "-in", root, "-noout", "-text"});
    ASSERT_TRUE(root_text && root_text->ok);
    const std::string authority_id = key_id_after(root_text->output, "X509v3 Subject Key Identifier");
    ASSERT_FALSE(authority_id.empty()) << root_text->output;
    EXPECT_EQ(key_id_after(out, "X509v3 Authority Key Identifier"), authority_id) << out;

    for (const char* host : {"blog.local", "www.blog.local"}) {
        auto verify = run_openssl({"verify", "-x509_strict", "-purpose", "sslserver", "-verify_hostname", host,
                                   "-CAfile", root, cert});
        ASSERT_TRUE(verify);
        EXPECT_TRUE(verify->ok) << host << ": " << verify->output;
    }
    auto other = run_openssl({"verify", "-verify_hostname", "other.local", "-CAfile", root, cert});
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->ok) << other->output;
}

TEST_F(SiteCertTest, EveryIssueMakesANewKeyAndReplacesBothFiles) {
    SiteCertPem first = issue("blog.local");
    SiteCertPem second = issue("blog.local");
    EXPECT_NE(first.key_pem, second.key_pem);
    EXPECT_NE(first.cert_pem, second.cert_pem);
    EXPECT_EQ(read_text(site_key_path(ca_, "blog.local")), second.key_pem);
    EXPECT_EQ(read_text(site_cert_path(ca_, "blog.local")), second.cert_pem);
    EXPECT_TRUE(key_matches_cert(second.cert_pem, second.key_pem));
    EXPECT_EQ(names_in(ca_ / "sites" / "blog.local"), (std::set<std::string>{"cert.pem", "key.pem"}));
    EXPECT_EQ(mode_of(site_key_path(ca_, "blog.local")), 0600u);
}

TEST_F(SiteCertTest, HostileDomainsWriteNothing) {
    struct Case {
        std::string domain;
        std::string message;  // the whole message, or the start of it when `prefix`
        bool prefix;
    };
    const std::string rule = "certificate generation failed: invalid domain '";
    const Case cases[] = {
        // Not plain ASCII.
        {"bl\xc3\xb6g.local", "certificate generation failed: invalid DNS name", false},
        {"blog.l\xd0\xbe" "cal", "certificate generation failed: invalid DNS name", false},
        {"\xff.local", "certificate generation failed: invalid DNS name", false},
        {"../\xc3\xa9vil", "certificate generation failed: invalid DNS name", false},
        // ASCII that is no host name, among them names that would leave the sites folder.
        {"../escape", rule, true},
        {"..", rule, true},
        {".", rule, true},
        {"/etc", rule, true},
        {"a/b.local", rule, true},
        {"blog.local/../../x", rule, true},
        {"", rule, true},
        {"blog.local\n", rule, true},
        {"a.local,IP:1.2.3.4", rule, true},
        {"Blog.Local", rule, true},
        {"-blog.local", rule, true},
        {"*.local", rule, true},
        {std::string(64, 'a') + ".local", rule, true},
    };
    const auto before = snapshot(tmp_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        auto pem = issue_site_cert(ca(), ca_, c.domain);
        ASSERT_FALSE(pem);
        EXPECT_EQ(pem.error().kind(), CaError::Kind::Gen);
        if (c.prefix) {
            EXPECT_TRUE(pem.error().message().starts_with(c.message)) << pem.error().message();
        } else {
            EXPECT_EQ(pem.error().message(), c.message);
        }
        EXPECT_EQ(snapshot(tmp_.path()), before);

        // The paths such a domain gives stay one folder below `sites`.
        for (const fs::path& p : {site_cert_path(ca_, c.domain), site_key_path(ca_, c.domain)}) {
            const fs::path normal = p.lexically_normal();
            EXPECT_EQ(normal.parent_path().parent_path(), ca_ / "sites") << p;
            EXPECT_EQ(normal, p) << p;
        }
    }
}

TEST_F(SiteCertTest, FailedKeyWriteLeavesNoCertificateOfAnotherGeneration) {
    issue("blog.local");
    // The key's final name cannot take a file, so moving the new key into place fails.
    const fs::path key = site_key_path(ca_, "blog.local");
    fs::remove(key);
    fs::create_directories(key / "blocked");
    auto pem = issue_site_cert(ca(), ca_, "blog.local");
    ASSERT_FALSE(pem);
    EXPECT_EQ(pem.error().kind(), CaError::Kind::Io);
    EXPECT_TRUE(pem.error().message().starts_with("io: " + key.string() + ": ")) << pem.error().message();
    // The old certificate went first, so no certificate stands beside a key that is not its own;
    // no temporary file stays.
    EXPECT_EQ(names_in(ca_ / "sites" / "blog.local"), (std::set<std::string>{"key.pem"}));
}

TEST_F(SiteCertTest, OldCertificateThatCannotGoKeepsItsOwnKey) {
    SiteCertPem first = issue("blog.local");
    const fs::path cert = site_cert_path(ca_, "blog.local");
    fs::remove(cert);
    fs::create_directories(cert / "blocked");
    auto pem = issue_site_cert(ca(), ca_, "blog.local");
    ASSERT_FALSE(pem);
    EXPECT_EQ(pem.error().kind(), CaError::Kind::Io);
    EXPECT_EQ(read_text(site_key_path(ca_, "blog.local")), first.key_pem);
    EXPECT_EQ(names_in(ca_ / "sites" / "blog.local"), (std::set<std::string>{"cert.pem", "key.pem"}));
}

// An authority made anew (a file of the pair went missing) did not sign the certificates issued
// before; a certificate it issues itself is its own.
TEST_F(SiteCertTest, TellsWhetherTheCurrentAuthoritySignedTheCertificate) {
    EXPECT_EQ(site_cert_signed_by(ca(), ca_, "blog.local"), std::nullopt);
    issue("blog.local");
    EXPECT_EQ(site_cert_signed_by(ca(), ca_, "blog.local"), true);

    fs::remove(root_key_path(ca_));
    auto renewed = ensure_ca(ca_);
    ASSERT_TRUE(renewed) << renewed.error().message();
    ca_value_.emplace(std::move(*renewed));
    EXPECT_EQ(site_cert_signed_by(ca(), ca_, "blog.local"), false);
    issue("blog.local");
    EXPECT_EQ(site_cert_signed_by(ca(), ca_, "blog.local"), true);

    std::ofstream(site_cert_path(ca_, "blog.local"), std::ios::trunc) << "not a certificate\n";
    EXPECT_EQ(site_cert_signed_by(ca(), ca_, "blog.local"), std::nullopt);
}

TEST(RestrictKeyAcl, NarrowsToTheOwnerAndIgnoresMissingFiles) {
    TempDir tmp;
    const fs::path key = tmp / "key.pem";
    write_text(key, "x");
    fs::permissions(key, fs::perms(0644));
    restrict_key_acl(key);
    EXPECT_EQ(mode_of(key), 0600u);
    restrict_key_acl(tmp / "missing.pem");  // reports nothing
    EXPECT_FALSE(fs::exists(tmp / "missing.pem"));
}
