// The Debian-package manifests: reading rules, lookups by version and host glibc, layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime/debbundle.hpp"
#include "support.hpp"

namespace fennox::runtime::debbundle {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns one package entry as JSON. The doubled braces are fmt's escape for a literal brace, and
// `digit` is repeated 64 times because the reader wants a digest of exactly 64 hexadecimal digits.
// The endpoint is fixed, so a caller that passes an /ubuntu/ path still gets "debian-archive"; the
// tests below rely on the reader accepting that pair.
std::string package_json(const std::string& path, char digit = 'a') {
    return fmt::format(R"({{"endpoint": "debian-archive", "path": "{}", "sha256": "{}"}})", path, std::string(64, digit));
}

// The nine bundles, written in the order the shipped manifest uses (not map order).
std::string nine_bundles() {
    struct Row {
        const char* version;
        const char* exe;
        const char* cgi;
        const char* glibc;
    };
    // No two rows share a glibc floor, so a test can pick a host version that cuts the list at a
    // known place. The floors 2.7 and 2.3 also catch a comparison by text: as text "2.7" comes
    // after "2.28", as numbers it comes before.
    const Row rows[] = {
        {"5.6.33", "usr/bin/php5", "usr/bin/php5-cgi", "2.19"},     {"7.0.33", "usr/bin/php7.0", "usr/bin/php7.0-cgi", "2.24"},
        {"7.2.24", "usr/bin/php7.2", "usr/bin/php7.2-cgi", "2.27"}, {"7.3.31", "usr/bin/php7.3", "usr/bin/php7.3-cgi", "2.28"},
        {"7.4.33", "usr/bin/php7.4", "usr/bin/php7.4-cgi", "2.31"}, {"5.4.45", "usr/bin/php5", "usr/bin/php5-cgi", "2.13"},
        {"5.3.3", "usr/bin/php5", "usr/bin/php5-cgi", "2.11"},      {"5.2.6", "usr/bin/php5", "usr/bin/php5-cgi", "2.7"},
        {"5.2.0", "usr/bin/php5", "usr/bin/php5-cgi", "2.3"},
    };
    // `generated` and `note` are there to be passed over by the reader; the tests look only at
    // `versions`.
    std::string out = R"({"generated": "2026-09-03T16:48:42+00:00", "note": "test", "versions": {)";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The comma goes before every row but the first, since JSON allows none after the last.
        if (i) out += ",";
        out += fmt::format(R"("{}": {{"exe": "{}", "min_glibc": "{}", "debs": [{}], "cgi": "{}"}})", rows[i].version, rows[i].exe,
                           rows[i].glibc, package_json(fmt::format("/debian/pool/main/p/php/php-cli_{}_amd64.deb", rows[i].version)),
                           rows[i].cgi);
    }
    // Closes the `versions` object and then the outer one.
    return out + "}}";
}

// Parses the nine bundles for the tests that need a filled manifest. It returns a value, so it
// cannot use ASSERT; a parse failure is recorded by EXPECT and the caller goes on with an empty
// manifest.
Manifest nine() {
    auto m = parse_php_manifest(nine_bundles());
    EXPECT_TRUE(m) << m.error().message();
    return m.value_or(Manifest{});
}

TEST(Manifest, ReadsBundlesInVersionOrder) {
    const Manifest m = nine();
    std::vector<std::string> keys;
    // The input begins with 5.6.33 and ends with 5.2.0, so the order checked below has to come
    // from the container and not from the JSON.
    for (const auto& [k, v] : m.versions) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("5.2.0", "5.2.6", "5.3.3", "5.4.45", "5.6.33", "7.0.33", "7.2.24", "7.3.31", "7.4.33"));
    const auto& b = m.versions.at("7.4.33");
    EXPECT_EQ(b.exe, "usr/bin/php7.4");
    EXPECT_EQ(b.min_glibc, "2.31");
    EXPECT_EQ(b.cgi, "usr/bin/php7.4-cgi");
    // ASSERT, because the lines below index the first package.
    ASSERT_EQ(b.debs.size(), 1u);
    EXPECT_EQ(b.debs[0].endpoint, endpoints::Endpoint::DebianArchive);
    // file_name() gives what follows the last slash of the package path.
    EXPECT_EQ(b.debs[0].file_name(), "php-cli_7.4.33_amd64.deb");
}

TEST(Manifest, ReadingRules) {
    struct Case {
        std::string json;
        std::optional<std::string> error;  // a part of the message; none: reads
    };
    // The rows that read show what the reader lets pass: unknown fields, an empty `debs`, and null
    // for `cgi` or `min_glibc`. `release` and `suite` must be filled in together: "Debian 11"
    // alone fails, and so does an empty release beside "bullseye". Digests that are not under test
    // are 64 digits long, so that the row fails for the reason it names.
    const Case cases[] = {
        {R"({"versions": {}, "extra": [1, {"x": null}]})", std::nullopt},
        {R"({"versions": {"7.4.33": {"exe": "usr/bin/php", "debs": [], "cgi": null, "min_glibc": null}}})", std::nullopt},
        {R"({"note": "x"})", "missing field `versions`"},
        {R"({"versions": {"7.4.33": {"exe": "usr/bin/php"}}})", "missing field `debs`"},
        {R"({"versions": {"7.4.33": {"debs": []}}})", "missing field `exe`"},
        {R"({"versions": {"7.4.33": {"exe": "a", "exe": "b", "debs": []}}})", "duplicate field `exe`"},
        {R"({"versions": {}, "versions": {}})", "duplicate field `versions`"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [{"endpoint": "debian-archive", "path": "/a_1.deb", "path": "/b_1.deb", "sha256": ")" +
             std::string(64, 'a') + R"("}]}}})",
         "duplicate field `path`"},
        {R"({"versions": {}} x)", "parse error"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": ["/debian/pool/x_1_amd64.deb"]}}})", "pinned digest"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [{"endpoint": "debian-archive", "path": "/x_1_amd64.deb"}]}}})",
         "missing field `sha256`"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [{"endpoint": "debian-archive", "path": "/x_1_amd64.deb", "sha256": "abc"}]}}})",
         "64 hexadecimal digits"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [{"endpoint": "elsewhere", "path": "/x_1_amd64.deb", "sha256": ")" +
             std::string(64, 'A') + R"("}]}}})",
         "unknown endpoint `elsewhere`"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [{"endpoint": "debian-archive", "path": "/pool/", "sha256": ")" +
             std::string(64, 'A') + R"("}]}}})",
         "must begin with / and end in a .deb file name"},
        {R"({"versions": {"7.4.33": {"exe": "../../bin/sh", "debs": []}}})", "not a relative path"},
        {R"({"versions": {"../x": {"exe": "a", "debs": []}}})", "invalid version"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [], "release": "Debian 11", "suite": "bullseye"}}})", std::nullopt},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [], "release": "Debian 11"}}})", "go together"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [], "release": "", "suite": "bullseye"}}})", "go together"},
        {R"({"versions": {"7.4.33": {"exe": "a", "debs": [], "release": 11, "suite": "bullseye"}}})", "field `release`"},
    };
    for (const auto& c : cases) {
        // Adds the JSON to any failure message, since the checks in the loop are the same for all
        // rows.
        SCOPED_TRACE(c.json);
        auto m = parse_php_manifest(c.json);
        if (!c.error) {
            EXPECT_TRUE(m) << m.error().message();
            continue;
        }
        // error() may be read only from a failed result, so a row that unexpectedly reads ends the
        // whole test here.
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().kind(), RuntimeError::Kind::Other);
        // The prefix tells which of the three readers refused its input; the rest of the message
        // is matched only in part.
        EXPECT_THAT(m.error().message(), ::testing::StartsWith("php deb manifest: "));
        EXPECT_THAT(m.error().message(), HasSubstr(*c.error));
    }
}

// Version keys follow a different rule from fields: `exe` twice in one bundle is an error in the
// table above, while a repeated version replaces the earlier bundle without complaint.
TEST(Manifest, AVersionGivenTwiceKeepsTheLater) {
    auto m = parse_php_manifest(R"({"versions": {"7.4.33": {"exe": "first", "debs": []}, "7.4.33": {"exe": "second", "debs": []}}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->versions.at("7.4.33").exe, "second");
}

TEST(Manifest, ApacheAndExtras) {
    const std::string pkg = package_json("/ubuntu/pool/main/a/apache2/apache2-bin_2.4.18-2ubuntu3_amd64.deb");
    auto apache = parse_apache_manifest(R"({"generated": "x", "note": "y", "version": "2.4.18", "exe": "usr/sbin/apache2",
        "modules": "usr/lib/apache2/modules", "mime_types": "etc/mime.types", "debs": [)" + pkg + "]}");
    ASSERT_TRUE(apache) << apache.error().message();
    EXPECT_EQ(apache->version, "2.4.18");
    EXPECT_EQ(apache->debs.size(), 1u);
    // `mime_types` and `debs` are absent too, but the message names only `version`.
    auto missing = parse_apache_manifest(R"({"exe": "a", "modules": "b"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "apache deb manifest: missing field `version`");

    auto extras = parse_extras_list(R"({"packages": [)" + pkg + "]}");
    ASSERT_TRUE(extras);
    EXPECT_EQ(extras->size(), 1u);
    // A bare path carries no digest, so the extras reader refuses it just as the PHP reader does.
    auto bad = parse_extras_list(R"({"packages": ["/ubuntu/pool/x.deb"]})");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message(), ::testing::StartsWith("mysql extras list: "));
}

TEST(Manifest, TheBuiltInDataReads) {
    auto php = deb_manifest();
    EXPECT_TRUE(php) << php.error().message();
    auto apache = apache_manifest();
    ASSERT_TRUE(apache) << apache.error().message();
    EXPECT_EQ(apache->exe, "usr/sbin/apache2");
    // Every bundle names the release its packages come from, so that a missing archive can be asked for.
    EXPECT_TRUE(apache->release);
    for (const auto& [version, bundle] : php->versions) EXPECT_TRUE(bundle.release) << version;
    auto extras = mysql_extras();
    EXPECT_TRUE(extras) << extras.error().message();
    // The version offered for Linux must be the one in the built-in manifest; for Windows there is
    // no Apache bundle and so no version.
    EXPECT_EQ(apache_bundle_version(Platform::LinuxX64), apache->version);
    EXPECT_EQ(apache_bundle_version(Platform::WindowsX64), std::nullopt);
}

TEST(Glibc, RunsOnHost) {
    // Builds a bundle in which only the glibc floor varies.
    auto bundle = [](std::optional<std::string> min) { return DebBundle{"usr/bin/php", std::move(min), std::nullopt, {}}; };
    struct Case {
        std::optional<std::string> min;
        std::optional<GlibcVersion> host;
        bool runs;
    };
    // The major number decides first: host 3.0 satisfies a floor of 2.31 although its minor number
    // is smaller. A floor without a number ("none") or no floor at all lets the bundle run
    // anywhere, and so does an unknown host version. Text around the number is skipped:
    // "glibc-2.40+" reads as 2.40 and rules out host 2.39.
    const Case cases[] = {
        {"2.31", GlibcVersion{2, 31}, true}, {"2.31", GlibcVersion{3, 0}, true}, {"2.31", GlibcVersion{2, 30}, false},
        {"2", GlibcVersion{2, 0}, true},     {"none", GlibcVersion{1, 0}, true}, {std::nullopt, GlibcVersion{1, 0}, true},
        {"2.31", std::nullopt, true},        {"glibc-2.40+", GlibcVersion{2, 39}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(deb_bundle_runs_on_host(bundle(c.min), c.host), c.runs) << c.min.value_or("-");
    EXPECT_EQ(parse_glibc_version("2.36"), (GlibcVersion{2, 36}));
    EXPECT_EQ(parse_glibc_version("x"), std::nullopt);
    auto host = host_glibc_version();
    // This makes the test depend on the machine: it fails on a Linux system with another C
    // library.
    ASSERT_TRUE(host);  // this machine runs glibc
    EXPECT_GE(host->major, 2u);
}

TEST(Bundles, VersionsThatRunOnTheHost) {
    const Manifest m = nine();
    // Host 2.28 drops only 7.4.33, which needs 2.31. 7.3.31 stays because a floor equal to the
    // host's version is enough, and 5.2.6 stays because 2.7 is compared as 2 and 7. The result
    // runs from newest to oldest, the reverse of the manifest's order.
    EXPECT_THAT(deb_php_versions(m, GlibcVersion{2, 28}),
                ElementsAre("7.3.31", "7.2.24", "7.0.33", "5.6.33", "5.4.45", "5.3.3", "5.2.6", "5.2.0"));
    // With no known host version nothing is filtered out.
    EXPECT_THAT(deb_php_versions(m, std::nullopt),
                ElementsAre("7.4.33", "7.3.31", "7.2.24", "7.0.33", "5.6.33", "5.4.45", "5.3.3", "5.2.6", "5.2.0"));
    EXPECT_EQ(deb_php_versions(m, GlibcVersion{2, 31}).size(), 9u);
    // 2.2 lies just below the lowest floor, 2.3, so the list is empty rather than falling back to
    // the oldest bundle.
    EXPECT_TRUE(deb_php_versions(m, GlibcVersion{2, 2}).empty());
}

TEST(Bundles, MatchAShortRequest) {
    const Manifest m = nine();
    struct Case {
        const char* request;
        std::optional<GlibcVersion> host;
        std::optional<std::string> match;
    };
    // A short request takes the newest bundle that begins with its parts and runs on the host: "7"
    // gives 7.4.33, but on glibc 2.28 it gives 7.3.31. Trailing dots are ignored. An empty request
    // matches nothing, and neither does the complete "7.4.33", which is left to the exact lookup
    // below.
    const Case cases[] = {
        {"7", std::nullopt, "7.4.33"}, {"7", GlibcVersion{2, 28}, "7.3.31"}, {"5", std::nullopt, "5.6.33"},
        {"5.2", std::nullopt, "5.2.6"}, {"7.4..", std::nullopt, "7.4.33"},   {"7.1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt}, {"7.4.33", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_deb_php_version(m, c.host, c.request), c.match) << c.request;
    // deb_bundle_for compares the whole key: it neither completes a short version nor trims
    // spaces.
    EXPECT_TRUE(deb_bundle_for(m, "7.4.33"));
    EXPECT_FALSE(deb_bundle_for(m, "7.4"));
    EXPECT_FALSE(deb_bundle_for(m, " 7.4.33"));
}

TEST(Bundles, PhpLayouts) {
    const Manifest m = nine();
    const std::filesystem::path r = "/R";
    // The library folders under the root in search order, joined by colons: the two multiarch
    // folders come before the plain ones.
    const std::string libs = "/R/usr/lib/x86_64-linux-gnu:/R/lib/x86_64-linux-gnu:/R/usr/lib:/R/lib";
    auto l74 = php_layout(m, r, "7.4.33", Platform::LinuxX64);
    EXPECT_EQ(l74.exe, "/R/usr/bin/php7.4");
    // The manifest names a CGI program for 7.4.33, yet the layout leaves it out. Of the three
    // bundles tried here only 5.3.3 gets one; 5.4.45 does not.
    EXPECT_EQ(l74.cgi, std::nullopt);
    EXPECT_EQ(l74.library_path, libs);
    EXPECT_EQ(l74.extension_dir, std::nullopt);
    auto l53 = php_layout(m, r, "5.3.3", Platform::LinuxX64);
    EXPECT_EQ(l53.exe, "/R/usr/bin/php5");
    EXPECT_EQ(l53.cgi, std::filesystem::path("/R/usr/bin/php5-cgi"));
    EXPECT_EQ(php_layout(m, r, "5.4.45", Platform::LinuxX64).cgi, std::nullopt);
    // 8.5.5 is not in the manifest, so the layout is that of a plain build: the program directly
    // under the root and no extra folders.
    auto plain = php_layout(m, r, "8.5.5", Platform::LinuxX64);
    EXPECT_EQ(plain.exe, "/R/php");
    EXPECT_FALSE(plain.cgi || plain.library_path || plain.extension_dir);
    // On Windows the manifest plays no part, even for a version it holds.
    auto windows = php_layout(m, r, "7.4.33", Platform::WindowsX64);
    EXPECT_EQ(windows.exe, "/R/php.exe");
    EXPECT_FALSE(windows.cgi || windows.library_path || windows.extension_dir);
}

TEST(Bundles, ExtensionFolder) {
    test::TempDir root;
    EXPECT_EQ(find_extension_dir(root.path()), std::nullopt);
    // Three near misses that must be passed over: a name that is not a plain number, a number of
    // seven digits, and a name of eight digits that belongs to a file and not a folder.
    std::filesystem::create_directories(root / "usr/lib/php/7.4");
    std::filesystem::create_directories(root / "usr/lib/php/1234567");
    test::write_file(root / "usr/lib/php/87654321", "a file");
    std::filesystem::create_directories(root / "usr/lib/php5/20100525");
    EXPECT_EQ(find_extension_dir(root.path()), root / "usr/lib/php5/20100525");
    // Once both trees hold a folder with an eight-digit name, the one under usr/lib/php is chosen
    // over the one under usr/lib/php5.
    std::filesystem::create_directories(root / "usr/lib/php/20190902");
    EXPECT_EQ(find_extension_dir(root.path()), root / "usr/lib/php/20190902");
}

TEST(Bundles, LibraryPathsAndApacheLayout) {
    // The runtime's own lib and lib/private come first, followed by the four bundle folders.
    // /R/lib therefore appears twice.
    EXPECT_EQ(runtime_library_path("/R"),
              "/R/lib:/R/lib/private:/R/usr/lib/x86_64-linux-gnu:/R/lib/x86_64-linux-gnu:/R/usr/lib:/R/lib");
    const ApacheBundle manifest{"2.4.18", "usr/sbin/apache2", "usr/lib/apache2/modules", "etc/mime.types", {}};
    // The manifest's paths are relative and are joined to the root. The library path is that of
    // the PHP bundles, without lib/private.
    auto layout = apache_layout(manifest, "/R");
    EXPECT_EQ(layout.exe, "/R/usr/sbin/apache2");
    EXPECT_EQ(layout.modules, "/R/usr/lib/apache2/modules");
    EXPECT_EQ(layout.mime_types, "/R/etc/mime.types");
    EXPECT_EQ(layout.server_root, "/R");
    EXPECT_EQ(layout.library_path, "/R/usr/lib/x86_64-linux-gnu:/R/lib/x86_64-linux-gnu:/R/usr/lib:/R/lib");
}

}  // namespace
}  // namespace fennox::runtime::debbundle
