/*
 * Tests that read Debian package index text, order versions, merge indexes and work out which
 * packages a set of roots pulls in. Index text goes through parse_packages_index to a list of
 * records, merge_indexes turns one or more such lists into a map keyed by package name, and
 * resolve_dependencies walks that map from the given roots. The large sample index serves both the
 * parsing test and the main closure test, so a changed stanza there can shift record positions as
 * well as the expected package set. The other tests build small inline inputs, and no test depends
 * on another having run.
 */
#include <gtest/gtest.h>

#include "dependency.hpp"
#include "packages_index.hpp"

using namespace fennox::tools;

namespace {

// A cut-down index in the archive's own form: continuation lines, a stanza without Filename, an
// essential package, a virtual package and alternatives.
constexpr std::string_view kIndex =
    "Package: php7.4-cli\n"
    "Version: 7.4.33-1+deb11u5\n"
    "Architecture: amd64\n"
    "Pre-Depends: dpkg (>= 1.17)\n"
    "Depends: libc6 (>= 2.29), libedit2 (>= 2.11-20080614-4),\n"
    " php7.4-common (= 7.4.33-1+deb11u5), mime-support | media-types\n"
    "Description: command-line interpreter\n"
    " a second line of description: with a colon\n"
    "Filename: pool/main/p/php7.4/php7.4-cli_7.4.33-1+deb11u5_amd64.deb\n"
    "SHA256: 1111111111111111111111111111111111111111111111111111111111111111\n"
    "\n"
    "Package: php7.4-common\n"
    "Version: 7.4.33-1+deb11u5\n"
    "Architecture: amd64\n"
    "Depends: libssl1.1:any (>= 1.1.1), php-common (>= 1:73), debconf-2.0\n"
    "Filename: pool/main/p/php7.4/php7.4-common_7.4.33-1+deb11u5_amd64.deb\n"
    "SHA256: 2222222222222222222222222222222222222222222222222222222222222222\n"
    "\n"
    "Package: php-common\nVersion: 2:76\nArchitecture: all\nDepends: psmisc\n"
    "Filename: pool/main/p/php-defaults/php-common_76_all.deb\nSHA256: 33\n"
    "\n"
    "Package: libedit2\nVersion: 3.1-20191231-2+b1\nArchitecture: amd64\nDepends: libbsd0 (>= 0.1.3), libtinfo6\n"
    "Filename: pool/main/libe/libedit/libedit2_3.1-20191231-2+b1_amd64.deb\nSHA256: 44\n"
    "\n"
    "Package: libbsd0\nVersion: 0.11.3-1\nArchitecture: amd64\nFilename: pool/main/libb/libbsd/libbsd0.deb\nSHA256: 55\n"
    "\n"
    "Package: libtinfo6\nVersion: 6.2\nArchitecture: amd64\nFilename: pool/main/n/ncurses/libtinfo6.deb\nSHA256: 66\n"
    "\n"
    "Package: media-types\nVersion: 4.0.0\nArchitecture: all\nFilename: pool/main/m/media-types/media-types.deb\n"
    "SHA256: 77\n"
    "\n"
    "Package: dpkg\nEssential: yes\nVersion: 1.20\nArchitecture: amd64\nFilename: pool/main/d/dpkg/dpkg.deb\n"
    "SHA256: 88\n"
    "\n"
    "Package: libc6\nVersion: 2.31-13\nArchitecture: amd64\nFilename: pool/main/g/glibc/libc6.deb\nSHA256: 99\n"
    "\n"
    "Package: cdebconf\nVersion: 0.260\nArchitecture: amd64\nProvides: debconf-2.0\nDepends: libtinfo6\n"
    "Filename: pool/main/c/cdebconf/cdebconf.deb\nSHA256: aa\n"
    "\n"
    "Package: no-file\nVersion: 1\n"
    "\n"
    "Package: libssl1.1\nVersion: 1.1.1w-0+deb11u1\nArchitecture: amd64\n"
    "Filename: pool/main/o/openssl/libssl1.1.deb\nSHA256: bb";  // no final line end

// Resolving needs the name-keyed map rather than the parsed list, so even a single index goes
// through the merge.
std::map<std::string, PackageRecord> index_of(std::string_view text) { return merge_indexes({parse_packages_index(text)}); }

}  // namespace

TEST(PackagesIndex, ReadsStanzasWithContinuationLines) {
    auto records = parse_packages_index(kIndex);
    // ASSERT rather than EXPECT, because the fixed positions read below would run past the end of
    // a shorter list.
    ASSERT_EQ(records.size(), 11u);  // the stanza without Filename is dropped
    const auto& cli = records[0];
    EXPECT_EQ(cli.name, "php7.4-cli");
    EXPECT_EQ(cli.version, "7.4.33-1+deb11u5");
    EXPECT_EQ(cli.filename, "pool/main/p/php7.4/php7.4-cli_7.4.33-1+deb11u5_amd64.deb");
    EXPECT_EQ(cli.sha256, std::string(64, '1'));
    EXPECT_EQ(cli.pre_depends, "dpkg (>= 1.17)");
    // The folded Depends line is joined with a single space and its line break is gone. The value
    // stays raw text here, with version limits and alternatives intact; splitting it is left to
    // parse_dependency_field.
    EXPECT_EQ(cli.depends,
              "libc6 (>= 2.29), libedit2 (>= 2.11-20080614-4), php7.4-common (= 7.4.33-1+deb11u5), "
              "mime-support | media-types");
    // Position 7 is dpkg, counting from php7.4-cli at 0, so a stanza inserted before it moves this
    // index.
    EXPECT_TRUE(records[7].essential);
    EXPECT_FALSE(records[0].essential);
    // The last stanza ends with the text itself, without a line end or blank line, and must still
    // be stored with its final field.
    EXPECT_EQ(records.back().sha256, "bb");
}

TEST(PackagesIndex, DebianVersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        // Expected result for a against b: -1 when a is older, 0 when equal, 1 when newer.
        int want;
    };
    // Digit runs compare as numbers, so 1.10 beats 1.9, u5 is below u12, and 1.01 equals 1.1. A
    // tilde sorts before even the end of the string, letters sort before other signs such as +,
    // and a missing epoch counts as 0, which puts 1:0.1 above 2.0.
    const std::vector<Case> cases = {
        {"1.0", "1.0", 0},
        {"1.0", "1.1", -1},
        {"1.10", "1.9", 1},
        {"1.0~rc1", "1.0", -1},
        {"1.0", "1.0+deb11u1", -1},
        {"7.4.33-1+deb11u5", "7.4.33-1+deb11u12", -1},
        {"1:0.1", "2.0", 1},
        {"2:76", "76", 1},
        {"1.0-1", "1.0-1~bpo1", 1},
        {"1.0a", "1.0+", -1},
        {"1.01", "1.1", 0},
        {"5.2.5-2.1~deb11u1", "5.2.5-2.1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_debian_versions(c.a, c.b), c.want);
        // Swapping the arguments must flip the sign. Both checks compare exact values, so the
        // function has to return -1, 0 or 1 and not just any negative or positive number.
        EXPECT_EQ(compare_debian_versions(c.b, c.a), -c.want);
    }
}

TEST(PackagesIndex, MergeKeepsTheNewestVersion) {
    auto release = parse_packages_index("Package: libx\nVersion: 1.0-1\nFilename: pool/a.deb\n\n"
                                        "Package: liby\nVersion: 2.0-1\nFilename: pool/y.deb\n");
    auto updates = parse_packages_index("Package: libx\nVersion: 1.0-1+deb11u1\nFilename: pool/b.deb\n\n"
                                        "Package: liby\nVersion: 1.9-1\nFilename: pool/old-y.deb\n");
    // libx is newer in the second list and liby in the first, so neither "last list wins" nor
    // "first list wins" would pass.
    auto merged = merge_indexes({release, updates});
    EXPECT_EQ(merged.at("libx").filename, "pool/b.deb");
    EXPECT_EQ(merged.at("liby").filename, "pool/y.deb");
}

TEST(Dependencies, FieldReading) {
    // Version limits, the :any suffix, architecture lists and build profiles are stripped down to
    // bare names. The empty entries left by the stray commas yield no dependency, hence three
    // results.
    auto deps = parse_dependency_field("libc6 (>= 2.29), perl:any, a | b (<< 2) [amd64] <!nocheck> ,, ");
    ASSERT_EQ(deps.size(), 3u);
    EXPECT_EQ(deps[0].names, std::vector<std::string>{"libc6"});
    EXPECT_EQ(deps[1].names, std::vector<std::string>{"perl"});
    EXPECT_EQ(deps[2].names, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parse_dependency_field("").empty());
}

TEST(Dependencies, ClosureLeavesOutLibcEssentialAndSkipped) {
    auto index = index_of(kIndex);
    // libtinfo6 is reached through both libedit2 and cdebconf but is listed once. psmisc has no
    // stanza in the index, yet being skipped keeps it out of the missing list.
    auto got = resolve_dependencies(index, {"php7.4-cli"}, ResolveOptions{{"libc6", "psmisc"}});
    // dpkg is essential, libc6 and psmisc skipped; mime-support is absent so media-types stands in;
    // debconf-2.0 is virtual and only cdebconf provides it; libssl1.1:any names libssl1.1.
    EXPECT_EQ(got.packages, (std::vector<std::string>{"cdebconf", "libbsd0", "libedit2", "libssl1.1", "libtinfo6",
                                                      "media-types", "php-common", "php7.4-cli", "php7.4-common"}));
    EXPECT_TRUE(got.missing.empty());
}

TEST(Dependencies, UnknownRootsAndDependenciesAreReported) {
    auto index = index_of("Package: a\nVersion: 1\nDepends: ghost (>= 1) | phantom\nFilename: pool/a.deb\n");
    auto got = resolve_dependencies(index, {"a", "nope"}, ResolveOptions{});
    EXPECT_EQ(got.packages, std::vector<std::string>{"a"});
    // When no alternative can be found, the first name stands for the whole group, so phantom is
    // not listed. An unknown root lands in the same list, and package a is still resolved despite
    // its unmet dependency.
    EXPECT_EQ(got.missing, (std::vector<std::string>{"ghost", "nope"}));
}

TEST(Dependencies, SkippedProviderSatisfiesVirtualName) {
    auto index = index_of(
        "Package: a\nVersion: 1\nDepends: debconf-2.0\nFilename: pool/a.deb\n\n"
        "Package: debconf\nVersion: 1\nProvides: debconf-2.0\nFilename: pool/d.deb\n\n"
        "Package: cdebconf\nVersion: 1\nProvides: debconf-2.0\nFilename: pool/c.deb\n");
    // Skipping debconf counts debconf-2.0 as met, so the other provider, cdebconf, must not be
    // pulled in.
    auto got = resolve_dependencies(index, {"a"}, ResolveOptions{{"debconf"}});
    EXPECT_EQ(got.packages, std::vector<std::string>{"a"});
}
