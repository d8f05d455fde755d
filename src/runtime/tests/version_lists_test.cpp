/*
 * Runs the version list functions end to end against a loopback server that stands in for the
 * upstream sites through FENNOX_MIRROR. A call first looks at its cache file; a fresh one answers
 * alone, otherwise the page is fetched, parsed and stored, and a stale cache is the fallback when
 * the fetch gives nothing. Platform filters and the PHP bundle merge act on the way out, not on
 * the stored list. The tests tell the two sources apart by counting requests per path and by
 * giving the cache and the page different versions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/debbundle.hpp"
#include "runtime/version_cache.hpp"
#include "runtime/version_lists.hpp"
#include "support.hpp"
#include "loopback_server.hpp"

using namespace fennox::runtime;
using namespace fennox::runtime::versions;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using List = std::vector<std::string>;

namespace {

using test::LoopbackServer;
using test::ScopedEnv;
using test::TempDir;

// These paths serve both to register a page and to count its requests; appended to the server's
// base address, they also give the address expected in error messages.
constexpr const char* kPhpLinuxPath = "/static-php/static-php-cli/bulk/";
constexpr const char* kPhpWindowsPath = "/php-windows/downloads/releases/archives/";
// The community archives page lives on the download server, not on the host of the archive files.
constexpr const char* kMySqlPath = "/mysql-downloads/archives/community/";
constexpr const char* kMariaDbPath = "/mariadb-archive/";
constexpr const char* kWordPressPath = "/wordpress-api/core/stable-check/1.0/";

class VersionLists : public ::testing::Test {
protected:
    // emplace destroys the previous guard before it builds the next, so two guards for the same
    // variable never overlap when a test switches the mirror.
    void point_mirror_at(const std::string& base) { mirror_.emplace("FENNOX_MIRROR", base); }
    void SetUp() override { point_mirror_at(upstream_.base_url()); }

    // A mirror address where nothing listens: a server's port after it stopped.
    static std::string closed_base() {
        // Only a server that has started knows its port, so one is started for its address and
        // then destroyed to leave that port closed.
        auto gone = std::make_unique<LoopbackServer>();
        auto base = gone->base_url();
        gone.reset();
        return base;
    }

    int total_hits() const {
        int n = 0;
        for (auto path : {kPhpLinuxPath, kPhpWindowsPath, kMySqlPath, kMariaDbPath, kWordPressPath})
            n += upstream_.hits(path);
        return n;
    }
    void write_file(const std::string& name, const std::string& text) { test::write_file(dir_ / name, text); }
    std::string read_file(const std::string& name) { return test::read_file(dir_ / name); }
    void write_cache(const std::string& name, std::uint64_t fetched_at, const List& versions) {
        write_file(name, serialize_cached_index({fetched_at, versions}));
    }

    // The order of the members matters: mirror_ is destroyed before the server it points to, and
    // dir_ is initialised from tmp_, which must therefore come first.
    LoopbackServer upstream_;
    std::optional<ScopedEnv> mirror_;
    TempDir tmp_;
    fs::path dir_ = tmp_.path();
};

// The page is deliberately out of order, and 8.0.9 against 8.0.10 tells numeric from textual
// sorting. "..5" has the shape of a three-part candidate, so it gets past the page parser and must
// be dropped by the later version check.
const std::string kMySqlPage = R"(<option value="8.0.9">8.0.9</option><option value="8.0.36">8.0.36</option>)"
                               R"(<option value="5.7.44">5.7.44</option><option value="..5">x</option>)"
                               R"(<option value="8.0.10">8.0.10</option>)";

}  // namespace

TEST_F(VersionLists, FetchWritesTheUnfilteredListAndReturnsTheFilteredOne) {
    upstream_.serve(kMySqlPath, kMySqlPage);
    // The stored time is read from the clock during the call, so it can only be bracketed between
    // two readings, not compared with one value.
    auto before = unix_now();
    auto got = list_mysql_versions(Platform::LinuxX64, dir_, 86400s);
    auto after = unix_now();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, (List{"8.0.36", "8.0.10", "8.0.9"}));
    // The cache keeps every valid version newest first, 5.7 included, and nothing else.
    auto cache = read_file("mysql-versions.json");
    auto parsed = parse_cached_index(cache);
    ASSERT_TRUE(parsed);
    EXPECT_GE(parsed->fetched_at, before);
    EXPECT_LE(parsed->fetched_at, after);
    // The whole text is compared, with just the time taken from the file, so order, spacing and
    // the absence of "..5" are checked together.
    EXPECT_EQ(cache, "{\"fetched_at\":" + std::to_string(parsed->fetched_at) +
                         ",\"versions\":[\"8.0.36\",\"8.0.10\",\"8.0.9\",\"5.7.44\"]}");
    // The legacy platform reads the same cache with its own filter, without asking again.
    auto legacy = list_mysql_versions(Platform::WindowsX86, dir_, 86400s);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(*legacy, (List{"5.7.44"}));
    // Still one request after two calls: the Windows answer came from the file that the Linux call
    // wrote.
    EXPECT_EQ(upstream_.hits(kMySqlPath), 1);
}

TEST_F(VersionLists, FreshnessBoundaryAtOneDay) {
    upstream_.serve(kMariaDbPath, R"(<a href="mariadb-11.8.8/">)");
    auto now = unix_now();
    struct Case {
        std::uint64_t fetched_at;
        bool fetches;
    };
    // A cache just inside the day answers alone; one a full day old (or older) asks upstream; one
    // written in the future counts as new.
    const std::vector<Case> cases = {
        {now - 86000, false}, {now + 3600, false}, {now - 86400, true}, {now - 200000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fetched_at);
        // Rewritten in every round because a fetch replaces the file. The cached 10.6.20 is not on
        // the served page, so the answer itself shows where it came from.
        write_cache("mariadb-versions.json", c.fetched_at, {"10.6.20"});
        // The server's counters run on through the loop, so each case looks at the difference.
        int before = upstream_.hits(kMariaDbPath);
        auto got = list_mariadb_versions(Platform::LinuxX64, dir_, 86400s);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(upstream_.hits(kMariaDbPath) - before, c.fetches ? 1 : 0);
        EXPECT_EQ(*got, c.fetches ? List{"11.8.8"} : List{"10.6.20"});
    }
}

TEST_F(VersionLists, ZeroTtlAndEmptyCacheAlwaysAsk) {
    upstream_.serve(kWordPressPath, R"({"6.8.2":"latest","6.8.1":"insecure","6.8":"outdated"})");
    // The time is current, so only the TTL of 0 can force this request.
    write_cache("wordpress-versions.json", unix_now(), {"6.0"});
    auto got = wordpress_versions(dir_, 0s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (List{"6.8.2", "6.8.1", "6.8"}));
    // Replaces the list that the first call stored. Time and TTL would now make the cache fresh,
    // so the empty list alone causes the second request.
    write_cache("wordpress-versions.json", unix_now(), {});
    EXPECT_EQ(latest_wordpress_version(dir_, 86400s), "6.8.2");
    EXPECT_EQ(upstream_.hits(kWordPressPath), 2);
}

TEST_F(VersionLists, StaleCacheAnswersWhenUpstreamIsClosed) {
    point_mirror_at(closed_base());
    // A time of 1000 seconds after the epoch is far older than a day. The fallback list still goes
    // through the platform filter, which removes 5.7.44.
    const std::string stale = serialize_cached_index({1000, {"8.0.36", "5.7.44"}});
    write_file("mysql-versions.json", stale);
    auto got = list_mysql_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, (List{"8.0.36"}));
    // The old time stays as well, so a failed fetch does not make the stale list look new.
    EXPECT_EQ(read_file("mysql-versions.json"), stale);  // left untouched

    // Without a usable cache the fetch error comes back as it is.
    fs::remove(dir_ / "mysql-versions.json");
    auto failed = list_mysql_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), RuntimeError::Kind::Other);
    EXPECT_TRUE(failed.error().message().starts_with("fetch http://127.0.0.1:")) << failed.error().message();
    EXPECT_FALSE(fs::exists(dir_ / "mysql-versions.json"));
    // This function has no error to return; with neither a cache nor an upstream it yields an
    // empty optional.
    EXPECT_EQ(latest_wordpress_version(dir_, 86400s), std::nullopt);
}

TEST_F(VersionLists, UnreadableCacheFilesCountAsAbsent) {
    upstream_.serve(kMySqlPath, kMySqlPage);
    // In the first text the second fetched_at is the current time. A parser that let the last
    // duplicate win would find a fresh cache, send no request and answer 8.0.1.
    for (const std::string& text : {R"({"fetched_at":1,"fetched_at":)" + std::to_string(unix_now()) +
                                       R"(,"versions":["8.0.1"]})",
                                   std::string(R"({"fetched_at":-1,"versions":["8.0.1"]})"),
                                   std::string(R"({"fetched_at":1.5,"versions":["8.0.1"]})"),
                                   std::string("not json")}) {
        SCOPED_TRACE(text);
        write_file("mysql-versions.json", text);
        int before = upstream_.hits(kMySqlPath);
        auto got = list_mysql_versions(Platform::LinuxX64, dir_, 86400s);
        ASSERT_TRUE(got);
        EXPECT_EQ(upstream_.hits(kMySqlPath) - before, 1);
        EXPECT_EQ(got->front(), "8.0.36");
    }
    // An extra key is read normally: the fresh cache answers.
    write_file("mysql-versions.json",
               R"({"note":"x","fetched_at":)" + std::to_string(unix_now()) + R"(,"versions":["8.0.1"]})");
    auto got = list_mysql_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_TRUE(got);
    // The served page does not list 8.0.1, so this answer can only come from the cache.
    EXPECT_EQ(*got, List{"8.0.1"});
}

TEST_F(VersionLists, CachedVersionsPassTheVersionRule) {
    // A fresh cache that holds a text no page could give (a path-like one) is not handed out.
    write_cache("mariadb-versions.json", unix_now(), {"11.8.8", "../../11.4.0", "10.11.9"});
    auto got = list_mariadb_versions(Platform::WindowsX64, dir_, 86400s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (List{"11.8.8", "10.11.9"}));
    // No request was made: a bad entry is dropped on its own and does not make the rest of the
    // cache unusable.
    EXPECT_EQ(total_hits(), 0);
}

TEST_F(VersionLists, EmptyPages) {
    // The requests succeed but the pages hold no version, which is a different path from the
    // closed server above.
    for (auto path : {kMySqlPath, kMariaDbPath, kWordPressPath, kPhpLinuxPath}) upstream_.serve(path, "nothing here");

    // An empty cached list is no answer for MySQL, MariaDB and WordPress...
    write_cache("mysql-versions.json", 1, {});
    // The cache time of 1 is stale, so the page is asked first; it gives nothing, and the empty
    // cached list cannot step in.
    auto mysql = list_mysql_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_FALSE(mysql);
    EXPECT_EQ(mysql.error().message(), "upstream listed no versions at " + upstream_.base_url() + kMySqlPath);
    auto wp = wordpress_versions(dir_, 86400s);
    // WordPress has no cache file at all here, yet ends with the same kind of message as MySQL
    // with its empty one.
    ASSERT_FALSE(wp);
    EXPECT_EQ(wp.error().message(), "upstream listed no versions at " + upstream_.base_url() + kWordPressPath);
    // ...but a stale list that holds a version is.
    write_cache("mariadb-versions.json", 1, {"10.6.20"});
    auto mariadb = list_mariadb_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_TRUE(mariadb);
    EXPECT_EQ(*mariadb, List{"10.6.20"});

    // PHP answers with any cache it read, even an empty one (plus the bundle versions on Linux)...
    write_cache("php-versions-linux-x64.json", 1, {});
    auto php = list_php_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_TRUE(php);
    EXPECT_EQ(*php, debbundle::deb_php_versions());
    // ...and names the index it read when there is none.
    fs::remove(dir_ / "php-versions-linux-x64.json");
    auto none = list_php_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no PHP versions found in the index at " + upstream_.base_url() + kPhpLinuxPath);
    // A fetch that found nothing must not leave a file, or the next call would read an empty cache
    // and answer with the bundle versions instead of the error.
    EXPECT_FALSE(fs::exists(dir_ / "php-versions-linux-x64.json"));
}

TEST_F(VersionLists, LinuxPhpMergesBundleVersions) {
    auto bundles = debbundle::deb_php_versions();
    std::string page = "php-8.4.20-cli-linux-x86_64.tar.gz php-8.5.5-cli-linux-x86_64.tar.gz";
    // The page also lists each bundle version, so the merge meets every one of them a second time
    // and must not repeat it.
    for (const auto& v : bundles) page += " php-" + v + "-cli-linux-x86_64.tar.gz";
    upstream_.serve(kPhpLinuxPath, page);
    auto got = list_php_versions(Platform::LinuxX64, dir_, 86400s);
    ASSERT_TRUE(got) << got.error().message();
    List want{"8.5.5", "8.4.20"};
    // Appending is right only while deb_php_versions() is ordered newest first and all its
    // versions are older than 8.4.20; the second half of the test needs them older than 8.3.30
    // too. A newer bundle would have to be placed by order here.
    want.insert(want.end(), bundles.begin(), bundles.end());
    EXPECT_EQ(*got, want);  // each bundle version once, in its place

    // The cache holds upstream's list only; the merge happens on the way out.
    auto cached = read_cached_index(dir_ / "php-versions-linux-x64.json");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->versions, want);
    // This cache lacks the bundle versions, so finding them in the answer shows that they are
    // added after reading.
    write_cache("php-versions-linux-x64.json", unix_now(), {"8.3.30"});
    auto merged = list_php_versions(Platform::LinuxX64, dir_, 86400s);
    List want_merged{"8.3.30"};
    want_merged.insert(want_merged.end(), bundles.begin(), bundles.end());
    EXPECT_EQ(*merged, want_merged);
}

TEST_F(VersionLists, WindowsPhpAndMacPlatforms) {
    // 8.0.30 is listed for x64 only, so the x86 answer also proves that the two architectures do
    // not share a cache file.
    upstream_.serve(kPhpWindowsPath, R"(php-7.4.33-nts-Win32-vs16-x64.zip php-7.4.33-nts-Win32-vs16-x86.zip
php-8.0.30-nts-Win32-vs16-x64.zip)");
    auto x64 = list_php_versions(Platform::WindowsX64, dir_, 86400s);
    ASSERT_TRUE(x64);
    EXPECT_EQ(*x64, (List{"8.0.30", "7.4.33"}));
    auto x86 = list_php_versions(Platform::WindowsX86, dir_, 86400s);
    ASSERT_TRUE(x86);
    EXPECT_EQ(*x86, List{"7.4.33"});
    EXPECT_TRUE(fs::exists(dir_ / "php-versions-windows-x64.json"));
    EXPECT_TRUE(fs::exists(dir_ / "php-versions-windows-x86.json"));

    int before = total_hits();
    auto mac = list_php_versions(Platform::MacArm64, dir_, 86400s);
    ASSERT_TRUE(mac);
    EXPECT_TRUE(mac->empty());
    // macOS gets an empty success, not an error, without any request and without leaving a cache
    // file.
    EXPECT_EQ(total_hits(), before);
    EXPECT_FALSE(fs::exists(dir_ / "php-versions-mac-arm64.json"));
}

TEST_F(VersionLists, UnwritableCacheFolderStillAnswers) {
    upstream_.serve(kWordPressPath, R"({"6.8.2":"latest"})");
    // A plain file where a folder is needed makes creating "sub" fail even for root, which removed
    // write permission would not.
    write_file("blocker", "a file where the folder should be");
    auto got = wordpress_versions(dir_ / "blocker" / "sub", 86400s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, List{"6.8.2"});
}
