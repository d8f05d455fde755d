// The package archives of the machine's package sources: both file forms, which files are read, and
// which source fits an archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/apt_sources.hpp"
#include "runtime/deb_fetch.hpp"
#include "runtime/endpoints.hpp"
#include "support.hpp"

namespace fennox::runtime::apt {
namespace {

using endpoints::Endpoint;
using test::TempDir;

// Feeds both parsers text that mixes usable entries with ones they must drop, then checks what
// remains and in which order.
TEST(AptSources, Deb822AndOneLineForms) {
    auto sources = parse_sources_file(
        "Types: deb deb-src\n# a comment\nURIs: http://mirror.example/debian/\nSuites: bookworm bookworm-updates\n"
        "Components: main\n\n"
        "Types: deb-src\nURIs: http://src.example/debian\nSuites: bookworm\n\n"
        "Types: deb\nEnabled: No\nURIs: http://off.example/debian\nSuites: bookworm\n\n"
        "types: deb\nuris: http://a.example/debian\n  https://b.example/debian\nsuites: trixie\n");
    // Four stanzas give three sources: the first gives one, the deb-src stanza and the disabled
    // one give none, and the last gives two because its URIs field continues on an indented line.
    // That stanza also shows that field names match in lower case.
    ASSERT_EQ(sources.size(), 3u);
    // The slash that ends the URI in the file is dropped, so later comparisons see one spelling.
    EXPECT_EQ(sources[0].uri, "http://mirror.example/debian");
    EXPECT_EQ(sources[0].suites, (std::vector<std::string>{"bookworm", "bookworm-updates"}));
    EXPECT_EQ(sources[1].uri, "http://a.example/debian");
    EXPECT_EQ(sources[2].uri, "https://b.example/debian");

    auto list = parse_sources_list(
        "# deb http://commented.example/debian bookworm main\n"
        "deb [arch=amd64 signed-by=/x.gpg] http://one.example/ubuntu jammy main\n"
        "deb [ trusted=yes ] http://spaced.example/ubuntu noble main\n"
        "deb-src http://one.example/ubuntu jammy main\n"
        "deb http://no-suite.example/debian\n"
        "deb http://two.example/debian/ bullseye main # trailing\n");
    // Three of the six lines are dropped: the commented one, the deb-src one and the one that
    // names no suite.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].uri, "http://one.example/ubuntu");
    EXPECT_EQ(list[0].suites, std::vector<std::string>{"jammy"});
    // The spaces inside "[ trusted=yes ]" split the options into several words, so the parser has
    // to skip to the closing bracket rather than skip one word.
    EXPECT_EQ(list[1].uri, "http://spaced.example/ubuntu");
    EXPECT_EQ(list[2].uri, "http://two.example/debian");
    // Scheme, host, port and the closing slash all go; a URI without a path gives an empty text.
    EXPECT_EQ(uri_path("http://h:8080/debian/"), "/debian");
    EXPECT_EQ(uri_path("http://h"), "");
}

TEST(AptSources, WhichSourceFitsAnArchive) {
    struct Case {
        const char* what;
        std::vector<Source> sources;
        // No value means that none of the row's sources may serve the archive.
        std::optional<std::string> debian;
    };
    // Together the rows fix the ranking: a source with a release suite comes first, one with only
    // an updates suite is the fallback, and a security suite never counts. Between equals the
    // earlier source wins. The URI's last folder must be exactly the archive's name, so
    // "debian-security" and "debian-ports" do not fit.
    const std::vector<Case> cases{
        {"a plain Debian source", {{"http://deb.example/debian", {"bookworm"}}}, "http://deb.example"},
        {"below a folder", {{"https://m.example/pub/debian", {"bookworm"}}}, "https://m.example/pub"},
        {"security alone never fits, also under /debian",
         {{"http://sec.example/debian", {"bookworm-security"}}, {"http://sec.example/debian", {"buster/updates"}}},
         std::nullopt},
        {"the security archive is another archive", {{"http://deb.example/debian-security", {"bookworm"}}}, std::nullopt},
        {"a release suite wins over an earlier updates-only source",
         {{"http://upd.example/debian", {"bookworm-updates"}}, {"http://rel.example/debian", {"bookworm"}}},
         "http://rel.example"},
        {"updates alone when nothing better", {{"http://upd.example/debian", {"bookworm-updates", "bookworm-security"}}},
         "http://upd.example"},
        {"the first of two release sources", {{"http://a.example/debian", {"bookworm"}}, {"http://b.example/debian", {"trixie"}}},
         "http://a.example"},
        {"only http and https", {{"mirror+file:///etc/apt/mirrors/debian", {"bookworm"}}, {"file:/srv/debian", {"bookworm"}}},
         std::nullopt},
        {"another archive's name", {{"http://deb.example/ubuntu", {"noble"}}, {"http://x.example/debian-ports", {"sid"}}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the row's description to a failure, which would otherwise show only the compared
        // values.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(archive_base(c.sources, "debian"), c.debian);
    }
    // The same rule holds for another archive name, and an updates suite beside a release suite
    // does no harm.
    EXPECT_EQ(archive_base({{"http://ar.example/ubuntu", {"noble", "noble-updates"}}}, "ubuntu"), "http://ar.example");
}

// The lists below a root folder: sources.list, then sources.list.d's *.list and *.sources files in
// name order; files with other endings (a list switched off by renaming it) are not read.
TEST(AptSources, ReadsTheListsBelowARoot) {
    TempDir root;
    const auto d = root.path() / "etc/apt/sources.list.d";
    test::write_file(root.path() / "etc/apt/sources.list", "deb http://list.example/ubuntu jammy main\n");
    // Written before a.list on purpose: the expected order below can then come only from sorting
    // by name, not from the order of creation.
    test::write_file(d / "b.sources", "Types: deb\nURIs: http://b.example/debian\nSuites: bookworm\n");
    test::write_file(d / "a.list", "deb http://a.example/debian bookworm-updates main\n");
    test::write_file(d / "off.list.disabled-by-farm", "deb http://off.example/debian bookworm main\n");
    test::write_file(d / "off.sources.disabled-by-farm", "Types: deb\nURIs: http://off2.example/debian\nSuites: bookworm\n");
    test::write_file(d / "notes.txt", "deb http://txt.example/debian bookworm main\n");
    // A folder whose name ends in ".list" has to be passed over as well, since the ending alone
    // does not make it a list.
    std::filesystem::create_directories(d / "dir.list");

    std::vector<std::string> uris;
    for (const auto& s : read_sources(root.path())) uris.push_back(s.uri);
    // Three of the files count. The main list comes first, then a.list before b.sources, so the
    // two file forms share one name order.
    EXPECT_EQ(uris, (std::vector<std::string>{"http://list.example/ubuntu", "http://a.example/debian", "http://b.example/debian"}));
    // Here the ranking meets real files: a.example is read first but offers only bookworm-updates,
    // so b.example with its release suite becomes the Debian base. The Ubuntu base comes from the
    // main list.
    EXPECT_EQ(endpoints::package_source_bases(root.path()),
              (std::map<Endpoint, std::string>{{Endpoint::DebianArchive, "http://b.example"},
                                               {Endpoint::UbuntuArchive, "http://list.example"}}));

    // A root without any package lists gives empty results, not an error.
    TempDir empty;
    EXPECT_TRUE(read_sources(empty.path()).empty());
    EXPECT_TRUE(endpoints::package_source_bases(empty.path()).empty());
}

// A bundle whose archive has no host names the setting and the suite it needs, before anything is
// fetched; without a known release the endpoint's own message stays.
TEST(AptSources, AMissingArchiveIsAskedForByReleaseAndSuite) {
    const std::vector<debbundle::DebPackage> packages{
        {Endpoint::DebianArchive, "/debian/pool/main/p/php7.4/php7.4-cli_7.4.33_amd64.deb", std::string(64, 'a')}};
    const debbundle::PackageRelease bullseye{"Debian 11", "bullseye"};
    // These settings name no package source, so the Debian archive has no host and the check must
    // fail.
    endpoints::EndpointSettings none;
    auto missing = debbundle::check_archives("PHP 7.4.33 is assembled from", packages, bullseye, none);
    ASSERT_FALSE(missing);
    // The message joins the caller's opening words, the release name, the setting for the
    // package's endpoint and the suite, so the whole text is compared.
    EXPECT_EQ(missing.error().message(),
              "PHP 7.4.33 is assembled from Debian 11 packages: set FENNOX_ENDPOINT_DEBIAN_ARCHIVE to an archive that "
              "serves bullseye");
    auto unnamed = debbundle::check_archives("PHP 7.4.33 is assembled from", packages, std::nullopt, none);
    ASSERT_FALSE(unnamed);
    // Only the start is compared, because the rest of this message is the endpoint code's own
    // wording.
    EXPECT_THAT(unnamed.error().message(), ::testing::StartsWith("no host is configured for the download endpoint debian-archive"));

    endpoints::EndpointSettings apt;
    // The base leaves out "/debian", since the package path above brings it.
    apt.package_sources[Endpoint::DebianArchive] = "http://deb.example";
    EXPECT_TRUE(debbundle::check_archives("PHP 7.4.33 is assembled from", packages, bullseye, apt));
    const std::vector<debbundle::DebPackage> ubuntu{
        {Endpoint::UbuntuArchive, "/ubuntu/pool/main/p/php7.2/php7.2-cli_7.2.24_amd64.deb", std::string(64, 'a')}};
    // The settings still hold only a Debian source, so an Ubuntu package must fail: a host for one
    // archive does not stand in for another. The setting and suite in the message change with the
    // package and its release.
    auto other = debbundle::check_archives("PHP 7.2.24 is assembled from", ubuntu, debbundle::PackageRelease{"Ubuntu 18.04", "bionic"}, apt);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(),
              "PHP 7.2.24 is assembled from Ubuntu 18.04 packages: set FENNOX_ENDPOINT_UBUNTU_ARCHIVE to an archive that "
              "serves bionic");
}

}  // namespace
}  // namespace fennox::runtime::apt
