/*
 * Checks where the application keeps its files and how the folders are made. The layout test
 * compares paths as text, the resolve test reads the XDG variables, and the last two run
 * create_dirs in a temporary folder, once to the end and once into an obstacle. Names enter the
 * layout as parsed types, so the parser is what keeps a path inside its folder.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/paths.hpp"
#include "app/tests/temp_dir.hpp"

using namespace fennox;
namespace fs = std::filesystem;

namespace {

Paths paths_in(const fs::path& root) { return {root / "data", root / "config", root / "cache"}; }

// The result is dereferenced unchecked, so pass only texts that the parser accepts.
names::SiteName site(const char* s) { return *names::SiteName::parse(s); }
names::Version ver(const char* s) { return *names::Version::parse(s); }

}  // namespace

TEST(Paths, AccessorsBuildTheLayout) {
    Paths p{"/d", "/c", "/k"};
    const std::vector<std::pair<fs::path, const char*>> cases = {
        {p.sites_dir(), "/d/sites"},
        {p.site_dir(site("blog")), "/d/sites/blog"},
        {p.site_app_dir(site("blog")), "/d/sites/blog/app"},
        {p.site_conf_dir(site("blog")), "/d/sites/blog/conf"},
        {p.runtimes_dir(), "/d/runtimes"},
        {p.php_dir(ver("8.3.4")), "/d/runtimes/php/8.3.4"},
        {p.mariadb_dir(ver("11.8.8")), "/d/runtimes/mariadb/11.8.8"},
        {p.mysql_dir(ver("8.4.3")), "/d/runtimes/mysql/8.4.3"},
        {p.nginx_dir(ver("1.30.4")), "/d/runtimes/nginx/1.30.4"},
        {p.apache_dir(ver("2.4.62")), "/d/runtimes/apache/2.4.62"},
        {p.mailpit_dir(), "/d/runtimes/mailpit"},
        {p.ca_dir(), "/d/ca"},
        {p.db_file(), "/d/fennox.sqlite3"},
        {p.logs_dir(), "/d/logs"},
        {p.run_dir(), "/d/run"},
        {p.lock_file(), "/d/run/fennox.lock"},
        {p.router_dir(), "/d/run/router"},
        {p.downloads_dir(), "/k/downloads"},
        {p.config_file(), "/c/config.toml"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, fs::path(want));
}

TEST(Paths, NamesThatWouldLeaveTheirFolderCannotBeMade) {
    // "/abs" matters because joining an absolute path with / drops the left side: "/d/sites" /
    // "/abs" is just "/abs".
    for (const char* bad : {"..", "../x", "a/b", "", "/abs"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(names::SiteName::parse(bad).has_value());
        EXPECT_FALSE(names::Version::parse(bad).has_value());
    }
}

TEST(Paths, ResolveUsesXdgFoldersAndTouchesNothing) {
    test_support::TempDir tmp;
    setenv("XDG_DATA_HOME", (tmp / "xd").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "xc").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp / "xk").c_str(), 1);
    auto a = Paths::resolve();
    auto b = Paths::resolve();
    // The variables are cleared before the first assertion, which may leave the test early and
    // would let them leak into later tests.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->data_dir, tmp / "xd" / "fennox");
    EXPECT_EQ(a->config_dir, tmp / "xc" / "fennox");
    EXPECT_EQ(a->cache_dir, tmp / "xk" / "fennox");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(Paths, CreateDirsMakesThePrivateTreeAndIsRepeatable) {
    test_support::TempDir tmp;
    auto p = paths_in(tmp.path());
    ASSERT_TRUE(p.create_dirs());
    for (const auto& dir : {p.data_dir, p.config_dir, p.cache_dir, p.runtimes_dir(), p.downloads_dir(), p.sites_dir(),
                            p.ca_dir(), p.router_dir(), p.logs_dir()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    for (const auto& dir : {p.data_dir, p.config_dir, p.cache_dir}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The mask removes the file type bits: a private folder has mode 040700, and 0700 remains.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_TRUE(p.create_dirs());
}

TEST(Paths, CreateDirsStopsAtTheFirstFailure) {
    test_support::TempDir tmp;
    auto p = paths_in(tmp.path());
    fs::create_directories(p.data_dir);
    // The data folder had to exist first, since opening a stream creates the file but not its
    // parent.
    std::ofstream(p.sites_dir()) << "not a folder";
    auto r = p.create_dirs();
    ASSERT_FALSE(r);
    // The folder that could not be made is named.
    EXPECT_EQ(r.error().message(), "io error: " + p.sites_dir().string() + ": File exists (os error 17)");
    // These two lists fix the order in create_dirs: the first five come before the sites folder
    // and the three below come after it. Moving a folder in that order means moving it here as
    // well.
    for (const auto& dir : {p.data_dir, p.config_dir, p.cache_dir, p.runtimes_dir(), p.downloads_dir()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    for (const auto& dir : {p.ca_dir(), p.router_dir(), p.logs_dir()}) EXPECT_FALSE(fs::exists(dir)) << dir;
    // The obstacle is reported and left alone, not replaced.
    EXPECT_TRUE(fs::is_regular_file(p.sites_dir()));
}
