// Every download address comes from the endpoint table, and FENNOX_MIRROR moves all of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "runtime/catalog.hpp"
#include "runtime/endpoints.hpp"
#include "runtime/manifest.hpp"
#include "support.hpp"

namespace fennox::runtime::endpoints {
namespace {

using ::testing::StartsWith;

// Members are set up before each test body and undone after it, in reverse order. A ScopedEnv made
// inside a body is destroyed first, so its change ends before these four put the surroundings
// back.
class Endpoints : public ::testing::Test {
protected:
    test::ScopedEnv no_mirror{mirror_variable, std::nullopt};
    test::ScopedEnv no_debian{"FENNOX_ENDPOINT_DEBIAN_ARCHIVE", std::nullopt};
    test::ScopedEnv no_ubuntu{"FENNOX_ENDPOINT_UBUNTU_ARCHIVE", std::nullopt};
    test::ScopedEnv no_static{"FENNOX_ENDPOINT_STATIC_PHP", std::nullopt};
};

TEST_F(Endpoints, NamesAndVariables) {
    // The round trip also catches two endpoints sharing one name, because the lookup can return
    // only one of them.
    for (Endpoint e : all_endpoints()) EXPECT_EQ(endpoint_from_name(endpoint_name(e)), e);
    EXPECT_EQ(endpoint_variable(Endpoint::DebianArchive), "FENNOX_ENDPOINT_DEBIAN_ARCHIVE");
    EXPECT_EQ(endpoint_variable(Endpoint::WpCliBuilds), "FENNOX_ENDPOINT_WP_CLI_BUILDS");
    EXPECT_EQ(endpoint_from_name("nowhere"), std::nullopt);
}

// The package archives have no built-in host: the machine's package sources give one, a setting
// moves it, the mirror moves everything; with none of them there is none.
TEST_F(Endpoints, PackageArchivesComeFromSettingsOrThePackageSources) {
    const std::string path = "/debian/pool/x.deb";
    EndpointSettings none;
    // With no base, package source or mirror the call yields an error, and its text must name the
    // variable that would supply the host.
    auto url = endpoint_url(Endpoint::DebianArchive, path, none);
    ASSERT_FALSE(url);
    EXPECT_THAT(url.error().message(), ::testing::HasSubstr("FENNOX_ENDPOINT_DEBIAN_ARCHIVE"));

    EndpointSettings settings;
    settings.package_sources[Endpoint::DebianArchive] = "http://apt.example";
    EXPECT_EQ(endpoint_url(Endpoint::DebianArchive, path, settings), "http://apt.example/debian/pool/x.deb");
    // Package sources are kept per endpoint, so the Debian host set above does not serve Ubuntu
    // paths.
    EXPECT_FALSE(endpoint_url(Endpoint::UbuntuArchive, "/ubuntu/pool/x.deb", settings));
    // The base wins over the package source still present in the same settings. Its trailing slash
    // must not double up with the leading slash of the path.
    settings.bases[Endpoint::DebianArchive] = "http://archive.example/";
    EXPECT_EQ(endpoint_url(Endpoint::DebianArchive, path, settings), "http://archive.example/debian/pool/x.deb");
    // The mirror beats both other values and puts the endpoint's name, "debian-archive", ahead of
    // the path, so one host can serve several endpoints without their paths colliding.
    settings.mirror = "http://127.0.0.1:9";
    EXPECT_EQ(endpoint_url(Endpoint::DebianArchive, path, settings), "http://127.0.0.1:9/debian-archive/debian/pool/x.deb");

    // The form without settings takes its values from the environment, so these lines check the
    // variables and not the struct.
    test::ScopedEnv set{"FENNOX_ENDPOINT_DEBIAN_ARCHIVE", "http://archive.example/"};
    EXPECT_EQ(endpoint_url(Endpoint::DebianArchive, path), "http://archive.example/debian/pool/x.deb");
    test::ScopedEnv moved{"FENNOX_ENDPOINT_STATIC_PHP", "http://php.example"};
    EXPECT_EQ(endpoint_url(Endpoint::StaticPhp, "/a"), "http://php.example/a");
}

TEST_F(Endpoints, TheMirrorMovesEveryAddress) {
    const std::string mirror = "http://127.0.0.1:9/mirror";
    // The variable gets a trailing slash that the expected addresses lack, so the join must yield
    // exactly one.
    test::ScopedEnv set{mirror_variable, mirror + "/"};
    for (Endpoint e : all_endpoints()) {
        EXPECT_EQ(endpoint_url(e, "/some/path"), mirror + "/" + std::string(endpoint_name(e)) + "/some/path");
    }
    std::vector<std::string> urls;
    for (const auto& entry : pinned_catalog()) urls.push_back(entry.url);
    const RuntimeCatalog catalog("/data");
    for (const auto& entry : catalog.entries()) urls.push_back(entry.url);
    // The loops walk the enums by number, so an enumerator placed after Adminer or LinuxX64 is
    // covered only once the bound moves with it.
    for (int k = 0; k <= static_cast<int>(RuntimeKind::Adminer); ++k) {
        for (int p = 0; p <= static_cast<int>(Platform::LinuxX64); ++p) {
            // The list mixes versions of different runtimes. A combination without a source
            // returns nothing and is skipped.
            for (const char* v : {"8.3.1", "7.4.30", "7.2.1", "5.6.39", "11.4.5", "8.0.36", "latest", "10"}) {
                if (auto entry = runtime_source(static_cast<RuntimeKind>(k), v, static_cast<Platform>(p))) urls.push_back(entry->url);
            }
        }
    }
    // Counted before the packages are added, so the minimum checked below speaks for catalog
    // addresses alone and skipped combinations cannot leave the test nearly empty.
    const std::size_t catalog_urls = urls.size();
    // A failed ASSERT leaves only this lambda: the rest of that list is dropped, but the test goes
    // on with the next one.
    auto packages = [&](const std::vector<debbundle::DebPackage>& list) {
        for (const auto& pkg : list) {
            auto url = pkg.url();
            ASSERT_TRUE(url) << url.error().message();
            urls.push_back(*url);
        }
    };
    // Each manifest is optional, which is why two packages are also written out by hand below.
    if (auto php = debbundle::deb_manifest()) {
        for (const auto& [version, bundle] : php->versions) packages(bundle.debs);
    }
    if (auto apache = apache_manifest()) packages(apache->debs);
    if (auto extras = mysql_extras()) packages(*extras);
    // Packages of both archives, as the manifests name them.
    packages({{Endpoint::DebianArchive, "/debian/pool/main/p/php7.4/php7.4-cli_7.4.33-1+deb11u5_amd64.deb", std::string(64, 'a')},
              {Endpoint::UbuntuArchive, "/ubuntu/pool/main/liba/libaio/libaio1_0.3.110-2_amd64.deb", std::string(64, 'a')}});
    EXPECT_GT(catalog_urls, 40u);
    for (const auto& url : urls) EXPECT_THAT(url, StartsWith(mirror + "/")) << url;
}

// No built-in host is one that this machine's package manager uses.
TEST_F(Endpoints, NoBuiltInHostIsAPackageSourceOfThisMachine) {
    std::vector<std::string> files = {"/etc/apt/sources.list"};
    std::error_code ec;
    // With an error code the iterator equals the end when the folder cannot be opened, so a
    // machine without apt adds no files. An unreadable file likewise yields no lines.
    for (const auto& e : std::filesystem::directory_iterator("/etc/apt/sources.list.d", ec)) files.push_back(e.path());
    std::set<std::string> apt_hosts;
    const std::regex uri(R"(([a-z+]+)://([^/\s:]+))");
    for (const auto& f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find('#') == 0) continue;
            for (std::sregex_iterator it(line.begin(), line.end(), uri), end; it != end; ++it) apt_hosts.insert((*it)[2]);
        }
    }
    const EndpointSettings defaults;
    for (Endpoint e : all_endpoints()) {
        // Default settings hold no overrides, so a base found here is built in. Endpoints without
        // one, such as the package archives, are skipped.
        auto base = endpoint_base(e, defaults);
        if (!base) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*base, m, uri)) << *base;
        EXPECT_FALSE(apt_hosts.contains(m[2])) << endpoint_name(e) << " uses " << m[2];
    }
}

}  // namespace
}  // namespace fennox::runtime::endpoints
