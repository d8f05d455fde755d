// The fresh install on both roads, with the WP-CLI stand-in and a tiny WordPress.
#include "provision/command_line.hpp"
#include "provision/install.hpp"
#include "provision/login_plugin.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;
using Words = std::vector<std::string>;

namespace {

// The quote and the backslash are special inside PHP string literals, so the value arrives whole
// only if it is escaped or passed as data. In memory it reads pa'ss\word-lindworm, with one
// backslash. The tail "lindworm" is what the masking test searches for in error messages.
constexpr const char* kPassword = "pa'ss\\word-lindworm";

class Install : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PHP(); }

    WpInstallParams params(const std::string& version = "6.8.2") const {
        WpInstallParams p;
        p.site_name = "blog";
        p.url = "http://blog.local";
        p.root = dir_ / "sites/blog/app";
        p.version = version;
        p.db_name = "wp_blog";
        p.db_user = "wp";
        p.db_password = "wp";
        p.db_host = "127.0.0.1:12000";
        p.admin_user = "admin";
        p.admin_password = kPassword;
        p.admin_email = "admin@blog.local";
        p.title = "Blog";
        return p;
    }
    // Repeats the root that params() sets, so the two must change together.
    fs::path plugin() const { return dir_ / "sites/blog/app/wp-content/mu-plugins" / login_plugin_file_name; }

    TempDir dir_;
};

// These lists are in the short form that FakeWpCli::words() reports. kCoreSet, for example, lacks
// the --raw and --type=constant that the full argv of the same call carries.
const Words kDownload = {"core", "download"};
const Words kCreate = {"config", "create"};
const Words kInstall = {"core", "install"};
const Words kCoreSet = {"config", "set", "WP_AUTO_UPDATE_CORE", "false"};
const Words kUpdaterSet = {"config", "set", "AUTOMATIC_UPDATER_DISABLED", "true"};

}  // namespace

TEST_F(Install, WpCliRoadRunsTheStepsThenTurnsAutoUpdatesOffAndWritesThePlugin) {
    FakeWpCli fake(dir_.path());
    auto env = plain_env(fake.phar()).with_php("8.2.29", std::nullopt);
    auto p = params();
    auto target = WpCliTarget::of(env, p);
    ASSERT_TRUE(install_wordpress(env, p, target));

    // Comparing whole vectors fixes the order and rules out extra calls. The two "config set"
    // calls must follow "config create", which writes the wp-config.php they edit.
    EXPECT_EQ(fake.words(), (std::vector<Words>{kDownload, kCreate, kInstall, kCoreSet, kUpdaterSet}));
    auto calls = fake.calls();
    const auto lists = wp_cli_step_args(p, target);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i]["argv"].get<Words>(), lists[i]);
    // With --raw WP-CLI writes false as a PHP literal. Quoted, it would be the non-empty string
    // 'false', which PHP counts as true.
    EXPECT_EQ(calls[3]["argv"].get<Words>(),
              wp_cli_command(target, {"config", "set", "WP_AUTO_UPDATE_CORE", "false", "--raw", "--type=constant"}));
    for (const auto& call : calls) EXPECT_EQ(call["cwd"], p.root.string());
    EXPECT_EQ(read_file(plugin()), login_plugin_source());
}

TEST_F(Install, EmptyPhpVersionTakesTheWpCliRoadAndLatestSendsNoVersion) {
    FakeWpCli fake(dir_.path());
    auto env = plain_env(fake.phar());
    auto p = params("latest");
    ASSERT_TRUE(install_wordpress(env, p, WpCliTarget::of(env, p)));
    auto first = fake.calls().at(0)["argv"].get<Words>();
    // The prefix test catches a bare "--version" as well as "--version=latest".
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& a) { return a.starts_with("--version"); }), 0);
    EXPECT_TRUE(fs::exists(plugin()));
}

TEST_F(Install, AFailedStepIsFiledUnderItsNameWithThePasswordsMasked) {
    struct Case {
        std::string fail_on;
        ProvisionStep step;
        std::size_t calls;
    };
    // The calls column includes the failing call: for "create" the download ran and then the
    // create, which gives 2, and nothing may run afterwards. The last row is a "config set", so it
    // is filed under Config like "create", although core install lies between them.
    const std::vector<Case> cases = {
        {"download", ProvisionStep::Download, 1},
        {"create", ProvisionStep::Config, 2},
        {"install", ProvisionStep::CoreInstall, 3},
        {"WP_AUTO_UPDATE_CORE", ProvisionStep::Config, 4},
    };
    // A new folder per case keeps the call log and the files of one case from counting in the
    // next.
    for (const auto& c : cases) {
        TempDir dir;
        // The branch runs only in a call whose words contain fail_on. 17 is the length of
        // "--admin_password=", so substr() echoes just the password; a call without that option
        // prints only " (stderr)".
        FakeWpCli fake(dir.path(), "if (in_array('" + c.fail_on +
                                        "', $words)) { foreach ($argv as $a) if (strncmp($a, '--admin_password=', 17) === 0) "
                                        "echo 'Error: ', substr($a, 17), ' rejected'; fwrite(STDERR, ' (stderr)'); exit(7); }");
        auto env = plain_env(fake.phar());
        auto p = params();
        p.root = dir / "app";
        auto result = install_wordpress(env, p, WpCliTarget::of(env, p));
        ASSERT_FALSE(result) << c.fail_on;
        EXPECT_EQ(result.error().kind(), ProvisionError::Kind::WpCli);
        EXPECT_EQ(result.error().step(), c.step) << c.fail_on;
        EXPECT_EQ(result.error().exit_code(), 7);
        EXPECT_EQ(fake.calls().size(), c.calls) << c.fail_on;
        EXPECT_FALSE(fs::exists(dir / "app/wp-content/mu-plugins"));
        if (c.step == ProvisionStep::CoreInstall) {
            EXPECT_EQ(result.error().message(), "wp-cli step CoreInstall failed (exit 7): Error: *** rejected (stderr)");
        }
        // Searching for the tail alone also catches a password that was escaped or only partly
        // masked.
        EXPECT_EQ(result.error().message().find("lindworm"), std::string::npos) << result.error().message();
    }
}

TEST_F(Install, MissingPhpFailsTheFirstStepWithMinusOne) {
    FakeWpCli fake(dir_.path());
    auto env = plain_env(fake.phar());
    env.php = dir_ / "php/missing";
    auto p = params();
    auto result = install_wordpress(env, p, WpCliTarget::of(env, p));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step(), ProvisionStep::Download);
    // No PHP process started, so there is no exit code to report and -1 takes its place.
    EXPECT_EQ(result.error().exit_code(), -1);
    EXPECT_NE(result.error().text().find("(os error 2)"), std::string::npos) << result.error().text();
}

namespace {

// The legacy road: Debian's PHP stands in for an old one; the version text alone picks the road.
class LegacyInstall : public Install {
protected:
    // The fake WordPress must be on disk before make_tar_gz() packs its folder, and archive_ must
    // be set before a test calls env(), which hands it on.
    void SetUp() override {
        Install::SetUp();
        write_fake_wordpress(dir_ / "src/wordpress");
        archive_ = make_tar_gz(dir_ / "src", dir_ / "wordpress-6.8.2-en_US.tar.gz");
    }
    ProvisionEnv env(const std::string& php_version = "5.4.45") const {
        return plain_env(dir_ / "no-wp-cli.phar").with_php(php_version, archive_);
    }
    // The fake WordPress picks its behaviour from the mode while PHP runs, so the ScopedEnv has to
    // live until install_wordpress() has returned.
    std::expected<void, ProvisionError> install(const std::string& mode, const ProvisionEnv& e) {
        ScopedEnv fake_mode("FAKE_WP_MODE", mode);
        auto p = params();
        return install_wordpress(e, p, WpCliTarget::of(e, p));
    }
    fs::path root() const { return dir_ / "sites/blog/app"; }
    bool script_left() const { return fs::exists(root() / install_script_name); }

    fs::path archive_;
};

}  // namespace

TEST_F(LegacyInstall, OldPhpInstallsThroughTheScriptWhichIsThenGone) {
    // "5" covers a version text with no minor or patch number.
    for (const std::string version : {"5.4.45", "5", "5.5.38"}) {
        // Without this, the files of the round before could satisfy the checks below.
        fs::remove_all(root());
        ASSERT_TRUE(install("fresh", env(version))) << version;
        EXPECT_FALSE(script_left());
        EXPECT_FALSE(fs::exists(dir_ / "calls.jsonl")) << "WP-CLI must not run for PHP " << version;
        EXPECT_EQ(read_file(plugin()), login_plugin_source());
        auto args = nlohmann::json::parse(read_file(root() / "install-args.json"));
        // The order is that of WordPress's wp_install(), with the password last; its quote and
        // backslash must come through unchanged.
        EXPECT_EQ(args, nlohmann::json::array({"Blog", "admin", "admin@blog.local", true, "", kPassword}));
        auto config = nlohmann::json::parse(read_file(root() / "config-values.json"));
        EXPECT_EQ(config["DB_HOST"], "127.0.0.1:12000");
        EXPECT_EQ(config["WP_HOME"], "http://blog.local");
    }
    // The root is not cleared first, so this run starts on the tree that the 5.5.38 round left and
    // must still succeed.
    EXPECT_TRUE(install("installed", env()));
    EXPECT_FALSE(script_left());
}

TEST_F(LegacyInstall, FailuresAreCoreInstallAndTheScriptIsRemovedOnEveryPath) {
    auto error = install("error", env());
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().message(), "wp-cli step CoreInstall failed (exit 1): ERROR: the database refused the tables");
    EXPECT_FALSE(script_left());

    // "installed" somewhere in the output is not enough: the last line must say so.
    auto chatty = install("chatty", env());
    ASSERT_FALSE(chatty);
    // PHP was found and ran here, so -1 does not only mean that the process could not start.
    EXPECT_EQ(chatty.error().message(), "wp-cli step CoreInstall failed (exit -1): Plugin notice: dependencies installed\n");
    EXPECT_FALSE(script_left());

    auto leaky = install("leaky", env());
    ASSERT_FALSE(leaky);
    // The password was printed twice, the second time inside quotes. Both become ***, and the text
    // around them stays readable.
    EXPECT_EQ(leaky.error().message(), "wp-cli step CoreInstall failed (exit 3): debug: password=*** quoted='***'\n");
    EXPECT_FALSE(script_left());

    auto no_php = env();
    no_php.php = dir_ / "php/missing";
    auto missing = install("fresh", no_php);
    ASSERT_FALSE(missing);
    // On the WP-CLI road a missing PHP already fails Download. Here the steps before the script
    // get by without PHP, so the failure falls on CoreInstall.
    EXPECT_EQ(missing.error().step(), ProvisionStep::CoreInstall);
    EXPECT_EQ(missing.error().exit_code(), -1);
    EXPECT_FALSE(script_left());
    // All four runs share one root, so this shows that none of the failures left the plugin
    // behind.
    EXPECT_FALSE(fs::exists(plugin()));
}

TEST_F(LegacyInstall, NoCachedArchiveFailsBeforeAnythingIsUnpacked) {
    // env() always passes the archive, so this environment is built by hand.
    auto e = plain_env(dir_ / "no-wp-cli.phar").with_php("5.4.45", std::nullopt);
    auto result = install("fresh", e);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "wp-cli step Download failed (exit -1): no cached WordPress 6.8.2 archive for the legacy installer");
    // is_empty() throws for a path that does not exist, so the root must have been created by now,
    // with nothing in it.
    EXPECT_TRUE(fs::is_empty(root()));
}
