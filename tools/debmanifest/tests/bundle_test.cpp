/*
 * Checks bundle planning, release file reading and manifest writing on short texts held in the
 * tests, without network or files. The planning tests mostly send index text through
 * parse_packages_index and merge_indexes first, so they also exercise the path from stanza to
 * by-name map. The manifest test feeds the output of one update into the next, which shows what
 * survives a rewrite.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "release_file.hpp"
#include "bundle.hpp"
#include "manifest_json.hpp"

using namespace fennox::tools;

TEST(Bundle, UpstreamVersion) {
    EXPECT_EQ(upstream_version("7.4.33-1+deb11u5"), "7.4.33");
    // The epoch is dropped as well as the revision.
    EXPECT_EQ(upstream_version("1:7.4.33-1"), "7.4.33");
    // Here the "+" suffix belongs to the upstream part, so cutting at the last dash alone would
    // leave 5.2.0+dfsg.
    EXPECT_EQ(upstream_version("5.2.0+dfsg-8+etch16"), "5.2.0");
    EXPECT_EQ(upstream_version("2.4.62-1~deb11u1"), "2.4.62");
    EXPECT_EQ(upstream_version("2.31-13+deb11u11"), "2.31");
    // A dot left at the end is trimmed.
    EXPECT_EQ(upstream_version("6.2."), "6.2");
}

TEST(Bundle, MinGlibcIsTheHighestLibcRequirement) {
    std::vector<PackageRecord> packages(3);
    packages[0].depends = "libc6 (>= 2.14), libssl1.1 (>= 1.1.1)";
    // This requirement sets the first result, so Pre-Depends must be read and the ":amd64"
    // qualifier must not hide the name.
    packages[1].pre_depends = "libc6:amd64 (>= 2.29)";
    // Matching names by prefix would make 2.99 the result.
    packages[1].depends = "libc6-dev (>= 2.99), zlib1g";  // another package whose name begins the same
    // As a version 2.4 is below 2.29, though as text it would sort above it.
    packages[2].depends = "libfoo | libc6 (>= 2.4)";
    EXPECT_EQ(min_glibc_of(packages), "2.29");
    // The new highest requirement carries a revision, which the result leaves out.
    packages[0].depends = "libc6 (>= 2.31-13)";
    EXPECT_EQ(min_glibc_of(packages), "2.31");
    // With no packages there is no requirement, and the result is empty instead of a made-up
    // minimum.
    EXPECT_EQ(min_glibc_of({}), std::nullopt);

    // A release that carries its C library: that version, whatever the packages declare.
    auto index = merge_indexes({parse_packages_index("Package: libc6\nVersion: 2.31-13+deb11u11\nFilename: pool/l.deb\n")});
    EXPECT_EQ(release_glibc(index, packages), "2.31");
    // With no libc6 in the index the declared requirements decide, and the highest is now 2.31-13
    // from the first package.
    EXPECT_EQ(release_glibc({}, packages), "2.31");
}

TEST(Bundle, PhpPlanTakesTheExtensionsTheReleaseHas) {
    // The index has ucf but not tzdata, so the plan must leave out a package that is present and
    // must not report one that is absent.
    auto index = merge_indexes({parse_packages_index(
        "Package: php7.4-cli\nVersion: 7.4.33-1+deb11u5\nDepends: libc6 (>= 2.29), php7.4-common, libedit2\n"
        "Filename: pool/main/p/php7.4/php7.4-cli.deb\n\n"
        "Package: php7.4-cgi\nVersion: 7.4.33-1+deb11u5\nDepends: libc6 (>= 2.31), php7.4-common\n"
        "Filename: pool/main/p/php7.4/php7.4-cgi.deb\n\n"
        "Package: php7.4-common\nVersion: 7.4.33-1+deb11u5\nDepends: ucf, tzdata\nFilename: pool/main/p/php7.4/php7.4-common.deb\n\n"
        "Package: php7.4-mysql\nVersion: 7.4.33-1+deb11u5\nFilename: pool/main/p/php7.4/php7.4-mysql.deb\n\n"
        "Package: libedit2\nVersion: 3.1\nFilename: pool/main/libe/libedit/libedit2.deb\n\n"
        "Package: ucf\nVersion: 3\nFilename: pool/main/u/ucf/ucf.deb\n")});
    // Extensions are given by short name: "mysql" matches php7.4-mysql, while "json" has no
    // php7.4-json here.
    auto plan = plan_php_bundle(index, "7.4", {"mysql", "json"});
    EXPECT_EQ(plan.version, "7.4.33");
    // The cgi package asks for 2.31 and the cli package for 2.29; the bundle needs the higher.
    EXPECT_EQ(plan.min_glibc, "2.31");  // no libc6 in this index: the declared needs
    EXPECT_TRUE(plan.missing.empty());  // ucf and tzdata are skipped, json is simply absent
    std::vector<std::string> files;
    for (const auto& p : plan.packages) files.push_back(p.filename);
    // The vectors are compared in order: libedit2 comes first although the index text starts with
    // php7.4-cli.
    EXPECT_EQ(files, (std::vector<std::string>{"pool/main/libe/libedit/libedit2.deb", "pool/main/p/php7.4/php7.4-cgi.deb",
                                               "pool/main/p/php7.4/php7.4-cli.deb", "pool/main/p/php7.4/php7.4-common.deb",
                                               "pool/main/p/php7.4/php7.4-mysql.deb"}));
}

TEST(Bundle, MysqlExtrasKeepTheirOrderAndReportGaps) {
    // The text lists libtinfo5 first and has no libncurses5, which gives both the order and the
    // gap something to show.
    auto index = merge_indexes({parse_packages_index(
        "Package: libtinfo5\nVersion: 6.2\nDepends: libc6\nFilename: pool/t.deb\n\n"
        "Package: libaio1\nVersion: 0.3.112-9\nFilename: pool/a.deb\n\n"
        "Package: libnuma1\nVersion: 2.0.12-1\nFilename: pool/n.deb\n")});
    auto plan = plan_mysql_extras(index);
    // A fatal check, because the lines below index into the vector.
    ASSERT_EQ(plan.packages.size(), 3u);
    EXPECT_EQ(plan.packages[0].name, "libaio1");
    EXPECT_EQ(plan.packages[2].name, "libtinfo5");
    // Only the absent extra is reported; libc6, which libtinfo5 depends on and the index lacks, is
    // not.
    EXPECT_EQ(plan.missing, std::vector<std::string>{"libncurses5"});
}

TEST(Bundle, FileNamesThatLeaveTheArchiveAreNeverTaken) {
    // The index is outside input: its file names become download paths and local file names.
    for (const char* filename : {"../../../etc/cron.d/x.deb", "/etc/cron.d/x.deb", "pool/../../x.deb", "pool//x.deb",
                                 "pool/./x.deb", "pool/x.tar", "pool/a b.deb", "pool/x.deb\n"}) {
        // Names the current file name in a failure message, since all cases share the same checks.
        SCOPED_TRACE(filename);
        EXPECT_FALSE(is_pool_path(filename));
        std::map<std::string, PackageRecord> index;
        // The record is built directly, so the file name reaches the plan exactly as written, the
        // trailing line break included.
        index["libaio1"] = PackageRecord{.name = "libaio1", .version = "1", .filename = filename};
        auto plan = plan_mysql_extras(index);
        EXPECT_TRUE(plan.packages.empty());
        // front() on an empty vector is undefined, so the test stops here if nothing was reported.
        ASSERT_FALSE(plan.missing.empty());
        // The refused package comes first and its entry quotes the file name; the other extras are
        // absent from this index too.
        EXPECT_EQ(plan.missing.front(), std::string("libaio1 (unsafe file name '") + filename + "')");
    }
    // Ordinary archive names with "+", "_" and "~" must still pass.
    EXPECT_TRUE(is_pool_path("pool/main/p/php7.4/php7.4-cli_7.4.33-1+deb11u5_amd64.deb"));
    EXPECT_TRUE(is_pool_path("pool/main/a/argon2/libargon2-1_0~20171227-0.2_amd64.deb"));
}

// A release file as the archives sign it: the SHA256 lines of every index, and the release it is.
TEST(ReleaseFile, IndexDigestsAndTheReleaseName) {
    const std::string digest(64, 'a');
    // The first digest is given in upper case and expected in lower case. The MD5Sum entry has the
    // same three-word form but must stay out of the map, and the single word at the end completes
    // no entry.
    auto release = parse_release_file(
        "Origin: Ubuntu\nLabel: Ubuntu\nSuite: bionic\nVersion: 18.04\nCodename: bionic\n"
        "MD5Sum:\n 32a92a5c20f378d42dd2d2f4f28f6637        628836439 Contents-amd64\n"
        "SHA256:\n " + std::string(64, 'A') + "   1234 main/binary-amd64/Packages.xz\n"
        " " + std::string(64, 'b') + " 99 universe/binary-amd64/Packages.gz\n"
        " cut-short\n");
    EXPECT_EQ(release.codename, "bionic");
    // Comparing the whole map also proves that nothing else got in.
    EXPECT_EQ(release.sha256, (std::map<std::string, std::string>{{"main/binary-amd64/Packages.xz", digest},
                                                                  {"universe/binary-amd64/Packages.gz", std::string(64, 'b')}}));
    EXPECT_EQ(release_name(release), "Ubuntu 18.04");
    // Debian's 11.11 is cut at the dot, whereas Ubuntu's 18.04 above keeps both numbers.
    EXPECT_EQ(release_name(parse_release_file("Origin: Debian\nVersion: 11.11\nCodename: bullseye\n")), "Debian 11");
    EXPECT_EQ(release_name(parse_release_file("Origin: Debian\nCodename: sid\n")), std::nullopt);
}

TEST(ManifestJson, PhpManifestKeepsOtherBundlesInVersionOrder) {
    PinnedPackage pkg{"debian-archive", "/debian/pool/main/p/php7.4/php7.4-cli_7.4.33-1+deb11u5_amd64.deb",
                      std::string(64, 'a')};
    PhpBundleEntry entry{"7.4.33", "usr/bin/php7.4", "2.31", "usr/bin/php7.4-cgi", {pkg}, ReleaseOf{"Debian 11", "bullseye"}};
    auto first = update_php_manifest("", entry, "2026-01-01T00:00:00+00:00", "note");
    // The exact text is compared, so indentation, key order and the final line break are all
    // fixed; "cgi" follows "debs" although the struct declares it earlier.
    EXPECT_EQ(first,
              "{\n  \"generated\": \"2026-01-01T00:00:00+00:00\",\n  \"note\": \"note\",\n  \"versions\": {\n"
              "    \"7.4.33\": {\n      \"exe\": \"usr/bin/php7.4\",\n      \"min_glibc\": \"2.31\",\n"
              "      \"debs\": [\n        {\n          \"endpoint\": \"debian-archive\",\n"
              "          \"path\": \"/debian/pool/main/p/php7.4/php7.4-cli_7.4.33-1+deb11u5_amd64.deb\",\n"
              "          \"sha256\": \"" +
                  std::string(64, 'a') +
                  "\"\n        }\n      ],\n      \"cgi\": \"usr/bin/php7.4-cgi\",\n"
                  "      \"release\": \"Debian 11\",\n      \"suite\": \"bullseye\"\n    }\n  }\n}\n");
    // Added second but expected first, so insertion order alone would fail the key check.
    PhpBundleEntry older{"5.6.33", "usr/bin/php5", std::nullopt, std::nullopt, {pkg}, std::nullopt};
    // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them
    // and hide a wrong order.
    auto both = nlohmann::ordered_json::parse(update_php_manifest(first, older, "later", "note"));
    std::vector<std::string> keys;
    for (auto& [k, _] : both["versions"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"5.6.33", "7.4.33"}));
    // An unset optional leaves its key out instead of writing null.
    EXPECT_FALSE(both["versions"]["5.6.33"].contains("cgi"));
    EXPECT_FALSE(both["versions"]["5.6.33"].contains("release"));
    // The earlier bundle has come through parsing and rewriting with its fields intact.
    EXPECT_EQ(both["versions"]["7.4.33"]["suite"], "bullseye");
    EXPECT_EQ(both["generated"], "later");
}

TEST(ManifestJson, TimestampForm) {
    auto t = utc_timestamp();
    // 19 characters of date and time plus 6 of offset make 25; a fraction of a second would make
    // it longer. Being fatal, the check also keeps t[10] in range.
    ASSERT_EQ(t.size(), 25u) << t;
    EXPECT_TRUE(t.ends_with("+00:00"));
    EXPECT_EQ(t[10], 'T');
}
