// Writing a site's configuration files: folders, idempotence, and refusal of unsafe inputs before
// anything is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "services/site_config.hpp"
#include "services/site_paths.hpp"
#include "services/tests/fixture.hpp"

namespace fennox::services {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// Every regular file below `root` with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // The check follows links, so a link to a file is listed with its target's content. A link
        // to a folder is not descended into. Tests that care about links must therefore check for
        // them separately.
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = slurp(entry.path());
    }
    return files;
}

// The site both write tests start from: served by Apache, its files not yet written.
struct ApacheSite {
    // The order of these members matters: site is built from tmp and env reads site, and the tests
    // unpack them by position as tmp, site, env, plan.
    TempDir tmp;
    fs::path site = tmp.path() / "sites/blog";
    SiteRuntimeEnv env = [this] {
        SiteRuntimeEnv e = sample_env(site);
        e.web_server = "apache";
        return e;
    }();
    SiteRuntimePlan plan = debian_plan();
};

TEST(ServicesWriteSiteConfig, WritesEveryFileAndFolderAndRepeatsByteForByte) {
    ApacheSite a;
    // Bound by reference, so the names are the members of a themselves and the temporary folder
    // stays owned by a.
    auto& [tmp, site, env, plan] = a;
    ASSERT_TRUE(write_site_config(env, plan)) << "first write";
    auto first = snapshot(site);
    std::vector<std::string> names;
    for (const auto& [name, text] : first) names.push_back(name);
    // The nginx file is expected although the site is served by Apache. The matcher also fails on
    // an extra file, so a newly generated file has to be added here.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("conf/nginx/site.conf", "conf/apache/httpd.conf",
                                                       "conf/php/php.ini", "conf/php/xdebug.ini",
                                                       "conf/mariadb/my.cnf", "app/router.php"));
    // The snapshot lists files only, so folders that start out empty need their own check.
    for (const char* dir : {"logs", "temp", "run"}) EXPECT_TRUE(fs::is_directory(site / dir)) << dir;
    // Writing the configuration must not create the database folder.
    EXPECT_FALSE(fs::exists(site / "db"));

    // A hand edit is overwritten and the second run leaves identical bytes.
    spit(site / "conf/php/php.ini", "edited\n");
    ASSERT_TRUE(write_site_config(env, plan)) << "second write";
    EXPECT_EQ(snapshot(site), first);
}

// A site stored with an address-like domain before those were refused still gets its files, so it
// still starts.
TEST(ServicesWriteSiteConfig, ARecordedAddressLikeDomainIsWritten) {
    ApacheSite a;
    // Only the address form is accepted here; domains with a space or a brace are still refused,
    // as the RefusedInput cases check.
    a.env.domain = "127.0.0.1";
    auto written = write_site_config(a.env, a.plan);
    EXPECT_TRUE(written) << (written ? std::string() : written.error().message());
}

// Each generated file replaced by a link to a file of the user's: the link is replaced by the
// generated file, the user's file stays as it was.
TEST(ServicesWriteSiteConfig, ALinkInAFilesPlaceIsReplacedNotWrittenThrough) {
    ApacheSite a;
    auto& [tmp, site, env, plan] = a;
    ASSERT_TRUE(write_site_config(env, plan)) << "first write";
    // Serves twice: its names say which files to replace by links, and its contents are what the
    // second write must restore.
    const auto rendered = snapshot(site);
    for (const auto& [name, text] : rendered) {
        SCOPED_TRACE(name);
        // The user's files lie flat in one folder, conf/nginx/site.conf becoming home/site.conf.
        // This relies on the generated files having distinct last names; two equal ones would
        // share a single user file.
        const fs::path users = tmp.path() / "home" / fs::path(name).filename();
        spit(users, "the user's own " + name + "\n");
        // A link cannot be created under a name that is still taken.
        fs::remove(site / name);
        fs::create_symlink(users, site / name);
    }
    ASSERT_TRUE(write_site_config(env, plan)) << "write over the links";
    EXPECT_EQ(snapshot(site), rendered);
    for (const auto& [name, text] : rendered) {
        SCOPED_TRACE(name);
        // The snapshot reads through links, so equal contents alone would not prove that the link
        // is gone.
        EXPECT_FALSE(fs::is_symlink(site / name));
        EXPECT_EQ(slurp(tmp.path() / "home" / fs::path(name).filename()), "the user's own " + name + "\n");
    }
    // No temporary file is left beside them.
    EXPECT_EQ(snapshot(site).size(), rendered.size());
}

// fennox's own folders in the site folder swapped for links (to a folder of the user's) are made
// real folders again: nothing is written where the links led.
TEST(ServicesWriteSiteConfig, AFolderSwappedForALinkIsReplacedNotWrittenInto) {
    ApacheSite a;
    auto& [tmp, site, env, plan] = a;
    ASSERT_TRUE(write_site_config(env, plan)) << "first write";
    const auto rendered = snapshot(site);
    // All the links lead to this one folder, so a single emptiness check covers a write through
    // whichever of them.
    const fs::path users = tmp.path() / "home" / "folder";
    fs::create_directories(users);
    for (const char* folder : {"conf/nginx", "conf/apache", "logs", "temp", "run"}) fs::remove_all(site / folder);
    fs::remove_all(site / "conf" / "php");
    fs::create_directory_symlink(users, site / "conf" / "php");
    for (const char* folder : {"conf/nginx", "conf/apache", "logs", "temp", "run"}) {
        fs::create_directory_symlink(users, site / folder);
    }
    ASSERT_TRUE(write_site_config(env, plan)) << "write over the links";
    EXPECT_TRUE(fs::is_empty(users));
    EXPECT_EQ(snapshot(site), rendered);
    for (const char* folder : {"conf/nginx", "conf/php", "conf/apache", "logs", "temp", "run"}) {
        // symlink_status looks at the entry itself; asking about the path directly would follow a
        // leftover link and report a folder.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(site / folder))) << folder;
    }
}

TEST(ServicesWriteSiteConfig, NoApacheInstallNoApacheFolder) {
    TempDir tmp;
    SiteRuntimeEnv env = sample_env(tmp.path() / "blog");
    env.web_server = "apache";
    SiteRuntimePlan plan = debian_plan();
    // The site still asks for Apache, but the plan has no installation of it. The write must
    // succeed all the same and leave out only the Apache folder.
    plan.apache.reset();
    ASSERT_TRUE(write_site_config(env, plan));
    EXPECT_TRUE(fs::exists(tmp.path() / "blog/conf/nginx/site.conf"));
    EXPECT_FALSE(fs::exists(tmp.path() / "blog/conf/apache"));
}

TEST(ServicesWriteSiteConfig, AFolderThatCannotBeMadeIsAnIoError) {
    TempDir tmp;
    // A regular file stands where the site's parent folder should be, so creating file/blog below
    // it fails with "not a directory", which is error 20 on Linux.
    spit(tmp.path() / "file", "x");
    auto result = write_site_config(sample_env(tmp.path() / "file/blog"), debian_plan());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ServicesError::Kind::Io);
    EXPECT_THAT(result.error().message(), HasSubstr("io: creating " + (tmp.path() / "file/blog").string()));
    EXPECT_THAT(result.error().message(), HasSubstr("(os error 20)"));
}

// A site folder too deep for a socket path keeps its database socket in a folder of the temporary
// folder that only its user may enter, so no other user can take the socket's name first.
class ServicesSocketFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp_dir_);
        // The same mode as a usual shared temporary folder: everyone may create entries, but the
        // sticky bit keeps users from removing each other's.
        fs::permissions(tmp_dir_, fs::perms::all | fs::perms::sticky_bit);
        // The long component has 100 bytes, and "/blog" makes it 105 before the temporary folder's
        // own path is added. That exceeds the 88 bytes named in the refusal message, wherever the
        // tests run.
        env_ = sample_env(tmp_.path() / std::string(100, 's') / "blog");
    }
    // The effective user id makes the name differ per user: id 1000 gives fennox-1000.
    fs::path private_dir() const { return tmp_dir_ / ("fennox-" + std::to_string(::geteuid())); }

    TempDir tmp_;
    // Must stay between tmp_ and tmpdir_env_, because members are initialised in order and each of
    // the two paths needs the one before it. The folder itself is made only in SetUp.
    const fs::path tmp_dir_ = tmp_.path() / "tmp";
    ScopedEnv tmpdir_env_{"TMPDIR", tmp_dir_.string()};
    SiteRuntimeEnv env_;
};

TEST_F(ServicesSocketFolder, IsMadeForItsUserAlone) {
    // Fatal, because the later checks mean nothing if the socket path stayed inside the site
    // folder.
    ASSERT_EQ(db_socket_path(env_), private_dir() / "fennox-blog-20080.sock");
    ASSERT_TRUE(write_site_config(env_, debian_plan()));
    struct stat st {};
    // lstat does not follow links, so a link to a suitable folder would fail the next check.
    ASSERT_EQ(::lstat(private_dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the set-id and sticky bits as well, so the mode must be 0700 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The server has to be told the same path that db_socket_path gives.
    EXPECT_THAT(slurp(env_.site_dir / "conf/mariadb/my.cnf"),
                HasSubstr("socket=\"" + (private_dir() / "fennox-blog-20080.sock").string() + "\""));
}

TEST_F(ServicesSocketFolder, WhatAnotherUserPutThereIsRefusedAndLeftAlone) {
    // A link to a folder of the other user's choice.
    fs::path elsewhere = tmp_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, private_dir());
    auto result = write_site_config(env_, debian_plan());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "site blog: cannot keep the database socket in " + private_dir().string() +
                  ": something other than a folder stands there (a site folder of at most 88 bytes keeps it inside)");
    // The refusal must come before the database configuration is written, or that file would name
    // a socket in the refused place.
    EXPECT_FALSE(fs::exists(env_.site_dir / "conf/mariadb/my.cnf"));
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // The link half has been checked by now; only the half that needs chown is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    // Removes the link itself and leaves the folder it leads to.
    fs::remove(private_dir());
    fs::create_directory(private_dir());
    fs::permissions(private_dir(), fs::perms::all);
    // The tests run as root here, so an id other than 0 makes the folder another user's.
    ASSERT_EQ(::chown(private_dir().c_str(), 65534, 65534), 0);
    result = write_site_config(env_, debian_plan());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), HasSubstr(": it belongs to another user"));
    EXPECT_TRUE(fs::is_empty(private_dir()));
}

// The text in what labels a failure and also becomes the test's name; message_part ties the
// refusal to the expected check instead of just some error.
struct RefusedCase {
    const char* what;
    std::function<void(SiteRuntimeEnv&, SiteRuntimePlan&)> spoil;
    const char* message_part;
};

// Each entry spoils one value of an otherwise valid pair, so the refusal can be traced to it.
// Appending with += adds no separator: blog followed by a quote and x stays one folder name. The
// last two entries check both directions of one rule, that the site's FastCGI setting and the
// plan's php-cgi must agree.
const RefusedCase kRefused[] = {
    {"site name", [](auto& e, auto&) { e.name = "Blog!"; }, "invalid site name 'Blog!'"},
    {"domain with a space", [](auto& e, auto&) { e.domain = "blog.local; root /"; }, "invalid domain"},
    {"domain with a brace", [](auto& e, auto&) { e.domain = "blog}.local"; }, "invalid domain"},
    {"PHP version", [](auto& e, auto&) { e.php_version = "8.2;"; }, "invalid version '8.2;'"},
    {"database version", [](auto& e, auto&) { e.db_version = "11.8\n[client]"; }, "invalid version"},
    {"database name", [](auto& e, auto&) { e.db_name = "wp-blog"; }, "invalid database name 'wp-blog'"},
    {"site folder with a quote", [](auto& e, auto&) { e.site_dir += "\"x"; }, "unsafe path"},
    {"site folder with a newline", [](auto& e, auto&) { e.site_dir += "\nuser root;"; }, "unsafe path"},
    {"extension folder with a dollar", [](auto& e, auto&) { e.php_extension_dir = "/opt/$HOME/ext"; }, "unsafe path"},
    {"Mailpit with a single quote", [](auto&, auto& p) { p.mailpit = "/opt/mail'pit"; }, "unsafe path"},
    {"Apache root with a hash", [](auto&, auto& p) { p.apache->root = "/opt/apache#"; }, "unsafe path"},
    {"Apache modules relative", [](auto&, auto& p) { p.apache->modules = "modules"; }, "unsafe path"},
    {"PHP folder with a semicolon", [](auto&, auto& p) { p.php = "/opt/php;x/php"; }, "unsafe path"},
    {"FastCGI without php-cgi", [](auto& e, auto&) { e.fastcgi = true; }, "does not match the PHP runtime"},
    {"php-cgi without FastCGI", [](auto&, auto& p) { p.php_cgi = "/usr/bin/php-cgi8.2"; }, "it has php-cgi"},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

// Needs no members, since each case changes the site and plan that the test body passes to it.
class RefusedInput : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInput, NothingIsWritten) {
    TempDir tmp;
    SiteRuntimeEnv env = sample_env(tmp.path() / "blog");
    SiteRuntimePlan plan = debian_plan();
    GetParam().spoil(env, plan);
    auto result = write_site_config(env, plan);
    ASSERT_FALSE(result) << GetParam().what;
    // A refused input is kept apart from a failed file operation, which is reported as Io.
    EXPECT_EQ(result.error().kind(), ServicesError::Kind::Other);
    EXPECT_THAT(result.error().message(), HasSubstr(GetParam().message_part));
    // The test itself puts nothing in this folder, so even an empty site folder left by the
    // refused call would show.
    EXPECT_TRUE(fs::is_empty(tmp.path())) << GetParam().what;
}

// Names come from the descriptions, "PHP version" giving PHP_version, so descriptions must differ
// in more than spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Services, RefusedInput, ::testing::ValuesIn(kRefused), [](const auto& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
}  // namespace fennox::services
