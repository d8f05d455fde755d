// The provisioning inputs of a stored site, and the folder copy of the theme refresh.
#include "provision/copy_dir.hpp"
#include "provision/site_inputs.hpp"
#include "support.hpp"

using namespace fennox;
using namespace fennox::provision;
using namespace fennox::provision::test;

namespace {

// The tests copy this record and change single fields, so the expected paths and texts are built
// from these values: name "blog" becomes sites/blog, the versions become folders under runtimes,
// and the domain becomes the URL.
Site stored_site() {
    Site s;
    s.id = 3;
    s.name = "blog";
    s.domain = "blog.local";
    s.php_version = "8.3.30";
    s.web_server = "nginx";
    s.db_engine = "mariadb";
    s.db_version = "11.8.8";
    s.db_name = "wp_blog";
    s.http_port = 10000;
    s.https_port = 20000;
    return s;
}

}  // namespace

TEST(SiteInputs, StaticAndPackagedPhpDatabaseFolderAndCachedArchive) {
    TempDir dir;
    Paths paths{dir / "data", dir / "config", dir / "cache"};
    // The version asked for is part of the archive's name, so this file answers the 6.8.2 call,
    // and the later call for 6.7 finds nothing and yields no archive.
    write_file(dir / "wp-cache/wordpress-6.8.2-en_US.zip", "zip");

    auto env = provision_env(paths, stored_site(), "/rt/wp-cli.phar", "6.8.2", dir / "wp-cache");
    ASSERT_TRUE(env) << env.error().message();
    // Nothing was created under data, so these paths are composed from the site's versions without
    // the programs having to exist.
    EXPECT_EQ(env->php, dir / "data/runtimes/php/8.3.30/php");
    EXPECT_EQ(env->wp_cli, fs::path("/rt/wp-cli.phar"));
    EXPECT_EQ(env->downloads_dir, paths.downloads_dir());
    EXPECT_EQ(env->path_dir, dir / "data/runtimes/mariadb/11.8.8/bin");
    EXPECT_EQ(env->php_version, "8.3.30");
    EXPECT_EQ(env->library_path, std::nullopt);
    EXPECT_EQ(env->php_ini, std::nullopt);
    EXPECT_EQ(env->wordpress_archive, dir / "wp-cache/wordpress-6.8.2-en_US.zip");

    // PHP from Debian packages runs with the site's own php.ini and its libraries.
    auto site = stored_site();
    site.php_version = "7.4.33";
    // The engine name is stored with capitals here, yet the folder expected below is the
    // lower-case runtimes/mysql.
    site.db_engine = "MySQL";
    site.db_version = "8.0.40";
    // This tree is created before the call because the 8.3.30 site above, which has none, gets
    // neither php_ini nor library_path.
    fs::create_directories(dir / "data/runtimes/php/7.4.33/usr/lib/php/20190902");
    env = provision_env(paths, site, "/rt/wp-cli.phar", "6.7", dir / "wp-cache");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->php_ini, dir / "data/sites/blog/conf/php/php.ini");
    EXPECT_TRUE(env->library_path.has_value());
    EXPECT_EQ(env->path_dir, dir / "data/runtimes/mysql/8.0.40/bin");
    EXPECT_EQ(env->wordpress_archive, std::nullopt);

    // The version is used as a folder name, so "../8" would climb out of runtimes/php; the call
    // has to return an error instead of an environment.
    site.php_version = "../8";
    EXPECT_FALSE(provision_env(paths, site, "/rt/wp-cli.phar", "6.7", dir / "wp-cache"));
}

TEST(SiteInputs, InstallParamsOfAnExistingSite) {
    Paths paths{"/d", "/c", "/k"};
    auto site = stored_site();
    site.https = true;
    auto p = wordpress_install_params(paths, site, "6.8.2", "wp");
    ASSERT_TRUE(p);
    // The result is compared as a whole, so a field not assigned here must still hold its default
    // in what the call returns.
    WpInstallParams expected;
    expected.site_name = "blog";
    expected.url = "https://blog.local";
    expected.root = "/d/sites/blog/app";
    expected.version = "6.8.2";
    expected.db_name = "wp_blog";
    expected.db_user = "wp";
    expected.db_password = "wp";
    // stored_site() sets no database port, and 12000 is neither of the two web ports it does set.
    expected.db_host = "127.0.0.1:12000";
    EXPECT_EQ(*p, expected);
}

TEST(CopyDir, CopiesTreesReplacesFilesAndListsTopLevelNames) {
    TempDir dir;
    write_file(dir / "src/twentyone/style.css", "new");
    write_file(dir / "src/twentyone/parts/header.html", "h");
    write_file(dir / "src/index.php", "<?php");
    // The target already holds one file that collides with the source and one that exists only
    // there: the first must be replaced, the second must survive, so the copy merges into folders
    // and does not clear them.
    write_file(dir / "dst/twentyone/style.css", "old");
    write_file(dir / "dst/twentyone/mine.css", "kept");
    fs::create_directory_symlink(dir / "src/twentyone", dir / "src/link-to-folder");

    auto copied = copy_dir_all(dir / "src", dir / "dst");
    ASSERT_TRUE(copied) << copied.error().message();
    std::vector<std::string> names = *copied;
    // Folder listings come in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // A link to a folder is neither followed nor copied as a folder.
    EXPECT_EQ(names, (std::vector<std::string>{"index.php", "twentyone"}));
    EXPECT_EQ(read_file(dir / "dst/twentyone/style.css"), "new");
    EXPECT_EQ(read_file(dir / "dst/twentyone/parts/header.html"), "h");
    EXPECT_EQ(read_file(dir / "dst/twentyone/mine.css"), "kept");
    EXPECT_FALSE(fs::exists(dir / "dst/link-to-folder"));

    // A missing source counts as success with no names, and the target folder is not created for
    // it.
    auto none = copy_dir_all(dir / "missing", dir / "nowhere");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}
