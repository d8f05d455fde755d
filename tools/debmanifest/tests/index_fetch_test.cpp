// A suite's index is taken only as its archive's signed release file vouches for it: a good
// signature of a key in the keyring, and the index's SHA-256 as that file gives it. Served from a
// loopback archive signed with a key made for the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "index_fetch.hpp"
#include "runtime/tests/loopback_server.hpp"
#include "runtime/tests/support.hpp"

using namespace fennox::tools;
namespace rt = fennox::runtime::test;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndex =
    "Package: php7.2-cli\nVersion: 7.2.24-0ubuntu0.18.04.17\nArchitecture: amd64\n"
    "Filename: pool/main/p/php7.2/php7.2-cli_7.2.24-0ubuntu0.18.04.17_amd64.deb\nSHA256: "
    "1111111111111111111111111111111111111111111111111111111111111111\n";

class SignedIndex : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rt::have_tool("gpg") || !rt::have_tool("gpgv") || !rt::have_tool("xz")) {
            FENNOX_SKIP_UNLESS_CI("gpg, gpgv and xz are needed to sign a test archive");
        }
        fs::create_directories(home_ / "gnupg");
        fs::permissions(home_ / "gnupg", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(gpg("signer", {"--quick-gen-key", "Archive Signer <archive@example.org>", "ed25519", "sign", "never"}), 0);
        ASSERT_EQ(gpg("signer", {"--output", (home_ / "keyring.gpg").string(), "--export"}), 0);
        fs::create_directories(home_ / "other");
        fs::permissions(home_ / "other", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(gpg("other", {"--quick-gen-key", "Someone Else <else@example.org>", "ed25519", "sign", "never"}), 0);

        rt::write_file(home_ / "Packages", kIndex);
        ASSERT_EQ(rt::run_tool({"xz", "-k", (home_ / "Packages").string()}), 0);
        packages_xz_ = rt::read_file(home_ / "Packages.xz");
    }

    // gpg with its own home: "signer" or "other".
    int gpg(const std::string& who, std::vector<std::string> args) {
        std::vector<std::string> argv{"gpg", "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", "",
                                      "--homedir", (home_ / (who == "signer" ? "gnupg" : "other")).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return rt::run_tool(argv);
    }

    // An archive at /NAME/ubuntu whose release file says `index_digest` for main's Packages.xz and is
    // clear-signed by `who`; its URL.
    std::string serve_archive(const std::string& name, const std::string& index_digest, const std::string& who = "signer") {
        const std::string root = "/" + name + "/ubuntu";
        server_.serve(root + "/dists/bionic/main/binary-amd64/Packages.xz", packages_xz_);
        const std::string release = "Origin: Ubuntu\nSuite: bionic\nVersion: 18.04\nCodename: bionic\nSHA256:\n " +
                                    index_digest + " " + std::to_string(packages_xz_.size()) +
                                    " main/binary-amd64/Packages.xz\n";
        rt::write_file(home_ / "Release", release);
        fs::remove(home_ / "InRelease");
        EXPECT_EQ(gpg(who, {"--output", (home_ / "InRelease").string(), "--clearsign", (home_ / "Release").string()}), 0);
        server_.serve(root + "/dists/bionic/InRelease", rt::read_file(home_ / "InRelease"));
        return server_.base_url() + root;
    }

    std::expected<std::vector<PackageRecord>, std::string> fetch(const std::string& archive) {
        const fs::path work = home_ / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        auto release = fetch_signed_release(archive, "bionic", home_ / "keyring.gpg", work);
        if (!release) return std::unexpected(release.error());
        EXPECT_EQ(release_name(*release), "Ubuntu 18.04");
        return fetch_packages_index(archive, "bionic", "main", *release, work);
    }

    rt::TempDir dir_;
    fs::path home_ = dir_.path();
    rt::LoopbackServer server_;
    std::string packages_xz_;
};

TEST_F(SignedIndex, AnIndexIsTakenOnlyAsTheSignedReleaseFileVouchesForIt) {
    auto index = fetch(serve_archive("good", rt::sha256_hex(packages_xz_)));
    ASSERT_TRUE(index) << index.error();
    ASSERT_EQ(index->size(), 1u);
    EXPECT_EQ(index->front().name, "php7.2-cli");

    // The index differs from what the release file says.
    auto changed = fetch(serve_archive("changed", std::string(64, '0')));
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().find("its signed release file says " + std::string(64, '0')), std::string::npos)
        << changed.error();

    // A release file signed by a key outside the keyring.
    auto foreign = fetch(serve_archive("foreign", rt::sha256_hex(packages_xz_), "other"));
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("carries no good signature"), std::string::npos) << foreign.error();
}

}  // namespace
