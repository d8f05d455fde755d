// The bundle manifests built into the program: they parse, every package is pinned by a digest,
// and the reader refuses a package that is not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/debbundle.hpp"
#include "runtime/verify.hpp"

using namespace fennox::runtime;
using debbundle::DebPackage;
using debbundle::PackageRelease;

namespace {

// Checks one package list. The ASSERT leaves only this helper, so a caller goes on after a
// failure. `sorted` is false for a list whose order is not by path.
void expect_pinned_and_sorted(const std::vector<DebPackage>& debs, bool sorted) {
    // An empty list would pass the loop below without checking anything.
    ASSERT_FALSE(debs.empty());
    for (const auto& deb : debs) {
        EXPECT_TRUE(is_sha256_hex(deb.sha256)) << deb.path;
        EXPECT_TRUE(deb.path.starts_with("/debian/pool/") || deb.path.starts_with("/ubuntu/pool/")) << deb.path;
        EXPECT_TRUE(deb.path.ends_with(".deb")) << deb.path;
        // The path's first folder decides which archive the entry must name, so a Debian path
        // marked with the Ubuntu endpoint fails.
        auto expected_endpoint =
            deb.path.starts_with("/debian/") ? endpoints::Endpoint::DebianArchive : endpoints::Endpoint::UbuntuArchive;
        EXPECT_EQ(deb.endpoint, expected_endpoint) << deb.path;
    }
    if (sorted) {
        EXPECT_TRUE(std::ranges::is_sorted(debs, {}, &DebPackage::path));
    }
    // No package twice.
    auto paths = debs;
    // Sorting the copy brings equal paths together, which adjacent_find needs. This matters for
    // the lists that are not checked for order.
    std::ranges::sort(paths, {}, &DebPackage::path);
    EXPECT_EQ(std::ranges::adjacent_find(paths, {}, &DebPackage::path), paths.end());
}

// Compares the whole path, package revision included, so moving a bundle to a newer package means
// changing the tests that name it.
bool has_path(const std::vector<DebPackage>& debs, std::string_view path) {
    return std::ranges::any_of(debs, [&](const DebPackage& d) { return d.path == path; });
}

}  // namespace

TEST(BundleData, PhpManifestParsesAndPinsEveryPackage) {
    auto manifest = debbundle::deb_manifest();
    ASSERT_TRUE(manifest) << manifest.error().message();
    ASSERT_FALSE(manifest->versions.empty());
    for (const auto& [version, bundle] : manifest->versions) {
        SCOPED_TRACE(version);
        // The reader accepts a bundle without a glibc floor, but such a bundle would be offered on
        // any host, so the built-in data must state one.
        EXPECT_TRUE(bundle.min_glibc.has_value());
        // The trace above adds the bundle's version to failures reported from inside the helper.
        expect_pinned_and_sorted(bundle.debs, true);
    }
    // This form of the lookup takes no manifest, unlike the one the manifest tests call.
    auto php74 = debbundle::deb_bundle_for("7.4.33");
    ASSERT_TRUE(php74);
    EXPECT_EQ(php74->exe, "usr/bin/php7.4");
    EXPECT_EQ(php74->cgi, "usr/bin/php7.4-cgi");
    EXPECT_EQ(php74->min_glibc, "2.31");
    EXPECT_TRUE(has_path(php74->debs, "/debian/pool/main/p/php7.4/php7.4-cli_7.4.33-1+deb11u5_amd64.deb"));
    EXPECT_TRUE(has_path(php74->debs, "/debian/pool/main/p/php7.4/php7.4-mysql_7.4.33-1+deb11u5_amd64.deb"));
    EXPECT_TRUE(has_path(php74->debs, "/debian/pool/main/p/php-defaults/php-common_76_all.deb"));
    // The C library stays the host's.
    EXPECT_FALSE(std::ranges::any_of(php74->debs, [](const DebPackage& d) { return d.file_name().starts_with("libc6_"); }));
    EXPECT_EQ(php74->release, (PackageRelease{"Debian 11", "bullseye"}));

    // PHP 7.2.24 from Ubuntu 18.04's packages, offered where the host's glibc is 2.27 or newer.
    auto php72 = debbundle::deb_bundle_for("7.2.24");
    ASSERT_TRUE(php72);
    EXPECT_EQ(php72->exe, "usr/bin/php7.2");
    EXPECT_EQ(php72->cgi, "usr/bin/php7.2-cgi");
    EXPECT_EQ(php72->min_glibc, "2.27");
    EXPECT_EQ(php72->release, (PackageRelease{"Ubuntu 18.04", "bionic"}));
    EXPECT_TRUE(has_path(php72->debs, "/ubuntu/pool/main/p/php7.2/php7.2-cli_7.2.24-0ubuntu0.18.04.17_amd64.deb"));
    // This bundle must come wholly from the Ubuntu archive; one Debian package among its entries
    // fails the check.
    EXPECT_TRUE(std::ranges::all_of(php72->debs, [](const DebPackage& d) {
        return d.endpoint == endpoints::Endpoint::UbuntuArchive && d.path.starts_with("/ubuntu/pool/");
    }));
    EXPECT_FALSE(std::ranges::any_of(php72->debs, [](const DebPackage& d) { return d.file_name().starts_with("libc6_"); }));
    // The two hosts lie on either side of the floor: 2.27 is just enough for 7.2.24 and 2.26 is
    // not.
    EXPECT_THAT(debbundle::deb_php_versions(*manifest, GlibcVersion{2, 27}), ::testing::Contains("7.2.24"));
    EXPECT_THAT(debbundle::deb_php_versions(*manifest, GlibcVersion{2, 26}), ::testing::Not(::testing::Contains("7.2.24")));
    // A short request has to find the bundle too: host 2.36 is above the floor, and "7.2" is
    // completed to 7.2.24.
    EXPECT_EQ(debbundle::match_deb_php_version(*manifest, GlibcVersion{2, 36}, "7.2"), "7.2.24");
}

TEST(BundleData, ApacheManifestAndMysqlExtras) {
    auto apache = apache_manifest();
    ASSERT_TRUE(apache) << apache.error().message();
    EXPECT_EQ(apache->exe, "usr/sbin/apache2");
    EXPECT_EQ(apache->modules, "usr/lib/apache2/modules");
    EXPECT_EQ(apache->mime_types, "etc/mime.types");
    expect_pinned_and_sorted(apache->debs, true);
    // Ties the manifest's version to its first package. The dash ends the upstream version, so a
    // manifest version of 2.4.1 would not match a package of 2.4.18.
    EXPECT_TRUE(apache->debs.front().file_name().starts_with("apache2-bin_" + apache->version + "-"))
        << apache->debs.front().path;

    auto extras = mysql_extras();
    ASSERT_TRUE(extras) << extras.error().message();
    // The extras keep an order of their own, so only the other checks apply.
    expect_pinned_and_sorted(*extras, false);
    std::vector<std::string> names;
    // A Debian file name is name_version_architecture.deb, so the text before the first underscore
    // is the package name.
    for (const auto& deb : *extras) names.push_back(deb.file_name().substr(0, deb.file_name().find('_')));
    // Compares order as well as content, so adding or moving an extra package means changing this
    // list.
    EXPECT_EQ(names, (std::vector<std::string>{"libaio1", "libnuma1", "libncurses5", "libtinfo5"}));
}

TEST(BundleData, ReaderRefusesPackagesWithoutDigest) {
    // Each entry breaks the digest rule in one way: absent, null, empty, one digit short, one too
    // long, or of the right length but ending in "g", which is not hexadecimal. The last is a
    // plain string with no place for a digest.
    const std::vector<std::string> bad_packages = {
        R"({"endpoint":"debian-archive","path":"/debian/pool/main/a/a.deb"})",  // no digest
        R"({"endpoint":"debian-archive","path":"/debian/pool/main/a/a.deb","sha256":null})",
        R"({"endpoint":"debian-archive","path":"/debian/pool/main/a/a.deb","sha256":""})",
        R"({"endpoint":"debian-archive","path":"/debian/pool/main/a/a.deb","sha256":")" + std::string(63, 'a') + R"("})",
        R"({"endpoint":"debian-archive","path":"/debian/pool/main/a/a.deb","sha256":")" + std::string(65, 'a') + R"("})",
        R"({"endpoint":"debian-archive","path":"/debian/pool/main/a/a.deb","sha256":")" + std::string(63, 'a') + R"(g"})",
        R"("/debian/pool/main/a/a.deb")",  // a bare URL or path
    };
    // The three wrappers put the same package text into the smallest document each reader accepts,
    // so the package is the only thing that can be wrong.
    auto php = [](const std::string& pkg) {
        return R"({"versions":{"7.4.33":{"exe":"usr/bin/php7.4","debs":[)" + pkg + "]}}}";
    };
    auto apache = [](const std::string& pkg) {
        return R"({"version":"2.4.62","exe":"e","modules":"m","mime_types":"t","debs":[)" + pkg + "]}";
    };
    auto extras = [](const std::string& pkg) { return R"({"packages":[)" + pkg + "]}"; };
    // Capital letters are valid hexadecimal digits, and the readers must accept them.
    const std::string ok =
        R"({"endpoint":"debian-archive","path":"/debian/pool/main/a/a.deb","sha256":")" + std::string(64, 'A') + R"("})";
    // Shows first that the wrappers read with a good package; without this, a mistake in a wrapper
    // would make the refusals below pass for the wrong reason.
    ASSERT_TRUE(debbundle::parse_php_manifest(php(ok))) << debbundle::parse_php_manifest(php(ok)).error().message();
    ASSERT_TRUE(debbundle::parse_apache_manifest(apache(ok)));
    ASSERT_TRUE(debbundle::parse_extras_list(extras(ok)));
    for (const auto& pkg : bad_packages) {
        SCOPED_TRACE(pkg);
        auto p = debbundle::parse_php_manifest(php(pkg));
        // Stops the test if the package is accepted, since the next line reads the error.
        ASSERT_FALSE(p);
        EXPECT_TRUE(p.error().message().starts_with("php deb manifest: ")) << p.error().message();
        EXPECT_FALSE(debbundle::parse_apache_manifest(apache(pkg)));
        EXPECT_FALSE(debbundle::parse_extras_list(extras(pkg)));
    }
}
