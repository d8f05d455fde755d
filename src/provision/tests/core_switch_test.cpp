// The core version switch on both roads, with the recording WP-CLI stand-in, a tiny WordPress and a
// core archive holding default themes.
#include "provision/command_line.hpp"
#include "provision/core_switch.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;
using Words = std::vector<std::string>;

namespace {

// Runs core switches against a scratch site and checks the recorded commands, the returned errors
// and the files left behind. Each test builds a FakeWpCli, whose answers come from behaviour(),
// then an env() that joins it with a PHP version and an optional core archive. With PHP 8.2.36 the
// switch goes through WP-CLI, while with 5.5.38 it unpacks the archive and runs a generated
// upgrade script. The constants here are the commands as fake.words() reports them, without
// options such as --version; the full argument lists are in fake.calls().
const Words kUpdate = {"core", "update"};
const Words kUpdateDb = {"core", "update-db"};
const Words kThemeList = {"theme", "list"};
const Words kCoreSet = {"config", "set", "WP_AUTO_UPDATE_CORE", "false"};
const Words kUpdaterSet = {"config", "set", "AUTOMATIC_UPDATER_DISABLED", "true"};

Words activate(const std::string& name) { return {"theme", "activate", name}; }

// The fake answers "theme list" with $active (none: prints nothing) and fails on the command word
// named by $fail (exit 5).
std::string behaviour(const std::string& active, const std::string& fail = "") {
    // The failure check comes first, so a failing "list" prints no theme. in_array() compares
    // whole words, which is why "update" does not also hit "update-db". The error text is split
    // over stdout and stderr to show that both reach the caller, and the theme name is padded with
    // spaces and line ends that the caller has to trim.
    return "if ('" + fail + "' !== '' && in_array('" + fail +
           "', $words)) { echo 'boom'; fwrite(STDERR, ' (stderr)'); exit(5); }\n"
           "if ($words[0] === 'theme' && $words[1] === 'list') echo \"\\n  " + active + "  \\r\\n\";\n";
}

class CoreSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PHP();
        write_fake_wordpress(site_root());
        fs::create_directories(downloads());
    }

    fs::path site_root() const { return dir_ / "sites/blog/app"; }
    fs::path downloads() const { return dir_ / "downloads"; }
    fs::path themes() const { return site_root() / "wp-content/themes"; }

    // The default version matches the one archive() packs. The admin fields stay unset, since
    // these tests switch an existing site and install none.
    WpInstallParams params(const std::string& version = "6.8.12") const {
        WpInstallParams p;
        p.site_name = "blog";
        p.url = "http://blog.local";
        p.root = site_root();
        p.version = version;
        p.db_name = "wp_blog";
        p.db_user = "wp";
        p.db_password = "wp";
        p.db_host = "127.0.0.1:12000";
        return p;
    }

    // A core archive of 6.8.12 whose themes folder holds the given theme folders and an index.php.
    fs::path archive(const std::vector<std::string>& theme_names) const {
        const fs::path parent = dir_ / "archive-src";
        // Tests call this repeatedly in a loop. Without the removal, themes of an earlier case
        // would be packed into the next archive and change which one is the greatest.
        fs::remove_all(parent);
        write_file(parent / "wordpress/wp-load.php", "<?php\n// new core\n");
        write_file(parent / "wordpress/wp-includes/version.php", "<?php\n$wp_version = '6.8.12';\n");
        write_file(parent / "wordpress/wp-content/themes/index.php", "<?php\n// Silence is golden.\n");
        for (const auto& name : theme_names) {
            // The word "shipped" marks the archive's copy, so a test can tell it from a style.css
            // the site already had.
            write_file(parent / "wordpress/wp-content/themes" / name / "style.css", "/* Theme Name: " + name + " shipped */\n");
            write_file(parent / "wordpress/wp-content/themes" / name / "parts/header.html", "<header>" + name + "</header>\n");
        }
        return make_tar_gz(parent, dir_ / "wordpress-6.8.12-en_US.tar.gz");
    }

    // The PHP version picks the road: the default is above the 5.6 limit of WP-CLI, and "5.5.38"
    // is below it. Passing nullopt as the archive means that no core archive is cached.
    ProvisionEnv env(const FakeWpCli& fake, std::optional<fs::path> archive_path, const std::string& php = "8.2.36") const {
        auto e = plain_env(fake.phar()).with_php(php, std::move(archive_path));
        e.downloads_dir = downloads();
        return e;
    }

    // Holds the site, the downloads, the archive sources and, in most tests, the files of the
    // fake. Tests that loop over cases keep using the same site, so its files carry over from case
    // to case.
    TempDir dir_;
};

}  // namespace

TEST_F(CoreSwitch, WpCliRoadUpdatesMigratesRefreshesThemesAndTurnsUpdatesOffTellingEachStageFirst) {
    FakeWpCli fake(dir_.path(), behaviour("twentytwentyfive"));
    auto e = env(fake, archive({"twentytwentyfive", "twentytwentyfour"}));
    auto p = params();
    std::vector<std::pair<CoreSwitchStage, std::size_t>> told;
    auto observer = [&](CoreSwitchStage stage) -> std::expected<void, ProvisionError> {
        // Storing the number of calls made so far proves the order: Files is told at 0, before any
        // command, and Database at 1, after "core update" but before "core update-db".
        told.emplace_back(stage, fake.calls().size());
        return {};
    };
    ASSERT_TRUE(switch_core_version(e, p, observer));

    // The active theme ships with the new version, so nothing is activated.
    EXPECT_EQ(fake.words(), (std::vector<Words>{kUpdate, kUpdateDb, kThemeList, kCoreSet, kUpdaterSet}));
    const auto target = WpCliTarget::of(e, p);
    auto calls = fake.calls();
    EXPECT_EQ(calls[0]["argv"].get<Words>(), wp_cli_command(target, {"core", "update", "--version=6.8.12", "--force"}));
    EXPECT_EQ(calls[2]["argv"].get<Words>(),
              wp_cli_command(target, {"theme", "list", "--status=active", "--field=name"}));
    for (const auto& call : calls) EXPECT_EQ(call["cwd"], site_root().string());
    EXPECT_EQ(told, (std::vector<std::pair<CoreSwitchStage, std::size_t>>{{CoreSwitchStage::Files, 0},
                                                                          {CoreSwitchStage::Database, 1}}));
    // The site's own edited copy of a shipped theme stays; the missing one arrives whole.
    EXPECT_EQ(read_file(themes() / "twentytwentyfive/style.css"), "/* Theme Name: Twenty Twenty-Five */\n");
    EXPECT_EQ(read_file(themes() / "twentytwentyfour/parts/header.html"), "<header>twentytwentyfour</header>\n");
    EXPECT_TRUE(fs::exists(themes() / "index.php"));
    // The themes are unpacked into a folder of their own under downloads, named after site and
    // version, which must be gone after the switch.
    EXPECT_FALSE(fs::exists(downloads() / "themes-blog-6.8.12"));
    // A name with this prefix would be a half-finished theme copy left in the live themes folder.
    for (const auto& entry : fs::directory_iterator(themes())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".fennox-new-")) << entry.path();
    }
}

TEST_F(CoreSwitch, AnObserverErrorStopsTheSwitchBeforeItsStage) {
    FakeWpCli fake(dir_.path());
    auto e = env(fake, std::nullopt);
    // Files is let through and Database refused, so "core update" has already run when the switch
    // stops. The observer's error comes back unchanged, and neither "update-db" nor any later
    // command follows.
    auto refuse_database = [](CoreSwitchStage stage) -> std::expected<void, ProvisionError> {
        if (stage == CoreSwitchStage::Database) return std::unexpected(ProvisionError::other("journal full"));
        return {};
    };
    auto result = switch_core_version(e, params(), refuse_database);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "journal full");
    EXPECT_EQ(fake.words(), (std::vector<Words>{kUpdate}));
}

TEST_F(CoreSwitch, EachFailingCommandIsFiledUnderItsStep) {
    struct Case {
        std::string fail_on;
        ProvisionStep step;
        std::size_t calls;
    };
    // The active theme "twentytwentythree" is not shipped, so an activation follows the list.
    const std::vector<Case> cases = {
        {"update", ProvisionStep::Download, 1},
        {"update-db", ProvisionStep::CoreInstall, 2},
        {"activate", ProvisionStep::CoreInstall, 4},
        {"WP_AUTO_UPDATE_CORE", ProvisionStep::Config, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_on);
        // A fresh folder for each case keeps the calls of earlier cases out of the count.
        TempDir calls_dir;
        FakeWpCli fake(calls_dir.path(), behaviour("twentytwentythree", c.fail_on));
        auto result = switch_core_version(env(fake, archive({"twentytwentyfive"})), params());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ProvisionError::Kind::WpCli);
        EXPECT_EQ(result.error().step(), c.step);
        EXPECT_EQ(result.error().exit_code(), 5);
        // The fake's stdout comes first and its stderr is appended directly, with nothing put
        // between them.
        EXPECT_EQ(result.error().text(), "boom (stderr)");
        EXPECT_EQ(fake.calls().size(), c.calls);
    }
}

TEST_F(CoreSwitch, ADefaultThemeTheNewVersionLacksIsReplacedByTheGreatestShippedOne) {
    struct Case {
        std::string active;
        std::vector<std::string> shipped;
        std::optional<std::string> activated;
    };
    // Only names that begin with "twenty" count as default themes, so "my-shop" and "twent" stay
    // active although the archive lacks them. "twentytwentyfour" beats "twentytwentyfive" because
    // "o" sorts after "i". In the last case the filter leaves no candidate, so nothing is
    // activated even though the active theme is not shipped.
    const std::vector<Case> cases = {
        // Byte order: "twentytwentyfour" is greater than "twentytwentyfive".
        {"twentytwentythree", {"twentytwentyfive", "twentytwentyfour"}, "twentytwentyfour"},
        {"twentytwentyfive", {"twentytwentyfive", "twentytwentyfour"}, std::nullopt},
        {"my-shop", {"twentytwentyfive"}, std::nullopt},
        {"twent", {"twentytwentyfive"}, std::nullopt},
        // A failed or empty theme query still ends with a theme activated.
        {"", {"twentytwentyfive", "twentytwentyone"}, "twentytwentyone"},
        // A folder name that could be read as an option never reaches the command line.
        {"twentytwentythree", {"twentytwentyfour", "~evil", "-exec"}, "twentytwentyfour"},
        {"twentytwentythree", {"--help"}, std::nullopt},
    };
    // The site is shared by all cases, but the archive is rebuilt for each one. "twentytwentyone"
    // arrives in the fifth case and would sort highest in the sixth, where "twentytwentyfour" is
    // expected: the choice comes from the archive, not from the site's themes folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        TempDir calls_dir;
        // For an empty name the query itself fails with exit 5. The refresh must still succeed, so
        // this error is not passed on.
        FakeWpCli fake(calls_dir.path(), c.active.empty() ? behaviour("", "list") : behaviour(c.active));
        auto copied = refresh_default_themes(env(fake, archive(c.shipped)), params());
        ASSERT_TRUE(copied) << copied.error().message();
        auto words = fake.words();
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0], kThemeList);
        if (c.activated) {
            EXPECT_EQ(words, (std::vector<Words>{kThemeList, activate(*c.activated)}));
        } else {
            EXPECT_EQ(words, (std::vector<Words>{kThemeList}));
        }
    }
}

TEST(ThemeReactivation, FollowsTheDefaultThemeRule) {
    // The list may hold plain files such as index.php, which match no theme name and so change
    // nothing.
    const std::vector<std::string> shipped = {"twentytwentyfive", "index.php"};
    EXPECT_TRUE(needs_theme_reactivation("", shipped));
    EXPECT_TRUE(needs_theme_reactivation("twentytwentyone", shipped));
    EXPECT_FALSE(needs_theme_reactivation("twentytwentyfive", shipped));
    // The bare prefix is already enough to count as a default theme, while one letter less, as in
    // "twent", is not.
    EXPECT_TRUE(needs_theme_reactivation("twenty", shipped));
    EXPECT_FALSE(needs_theme_reactivation("twent", shipped));
    // The prefix alone does not decide: a name found in the shipped list needs no reactivation.
    EXPECT_FALSE(needs_theme_reactivation("twentyX", {"twentyX"}));
    EXPECT_FALSE(needs_theme_reactivation("astra", shipped));
}

TEST_F(CoreSwitch, WithoutAnArchiveNoThemeIsTouched) {
    FakeWpCli fake(dir_.path(), behaviour("twentytwentythree"));
    ASSERT_TRUE(switch_core_version(env(fake, std::nullopt), params()));
    // Without an archive even the "theme list" query is left out, but the database migration and
    // both update settings still run.
    EXPECT_EQ(fake.words(), (std::vector<Words>{kUpdate, kUpdateDb, kCoreSet, kUpdaterSet}));
}

namespace {

// A core archive whose wp-admin/includes/upgrade.php defines wp_upgrade() printing `line`, then
// ending the run with `exit_code` when one is given (as WordPress does when it dies).
fs::path legacy_archive(const fs::path& dir, const std::string& line, std::optional<int> exit_code = std::nullopt) {
    // No cleanup is needed here, unlike in archive(): each call writes the same three paths, so
    // nothing older can slip into the archive.
    const fs::path parent = dir / "legacy-src";
    write_file(parent / "wordpress/wp-load.php", "<?php\ndefine('ABSPATH', dirname(__FILE__) . '/');\n");
    // The file "upgraded-by" records whether WP_INSTALLING was true when the upgrade ran. An exit
    // code ends PHP inside wp_upgrade(), so the generated script never reaches its closing echo
    // "upgraded".
    write_file(parent / "wordpress/wp-admin/includes/upgrade.php",
               "<?php\nfunction wp_upgrade() { file_put_contents(ABSPATH . 'upgraded-by', WP_INSTALLING ? 'installing' : "
               "'no'); echo \"" + line + "\\n\"; " +
                   (exit_code ? "exit(" + std::to_string(*exit_code) + ");" : "") + " }\n");
    write_file(parent / "wordpress/wp-includes/version.php", "<?php\n$wp_version = '5.0.1';\n");
    return make_tar_gz(parent, dir / "wordpress-5.0.1-en_US.tar.gz");
}

}  // namespace

TEST_F(CoreSwitch, OldPhpUnpacksTheArchiveAndRunsTheUpgradeScriptOnce) {
    FakeWpCli fake(dir_.path());
    auto e = env(fake, legacy_archive(dir_.path(), "notice"), "5.5.38");
    std::vector<CoreSwitchStage> told;
    auto observer = [&](CoreSwitchStage stage) -> std::expected<void, ProvisionError> {
        told.push_back(stage);
        return {};
    };
    ASSERT_TRUE(switch_core_version(e, params("5.0.1"), observer));
    // The old road makes no WP-CLI call at all, so the new version.php can only have come from the
    // archive.
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(read_file(site_root() / "wp-includes/version.php"), "<?php\n$wp_version = '5.0.1';\n");
    EXPECT_EQ(read_file(site_root() / "upgraded-by"), "installing");
    // The script sits in the site root while it runs and must be removed after a success as well
    // as after a failure.
    EXPECT_FALSE(fs::exists(site_root() / upgrade_script_name));
    EXPECT_EQ(told, (std::vector<CoreSwitchStage>{CoreSwitchStage::Files, CoreSwitchStage::Database}));
}

TEST_F(CoreSwitch, OldPhpFailuresKeepTheirStepsAndTheScriptNeverStays) {
    FakeWpCli fake(dir_.path());
    {
        // No process was started in this case, so the exit code is -1 and the error is filed under
        // Download.
        auto result = switch_core_version(env(fake, std::nullopt, "5.5.38"), params("5.0.1"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "wp-cli step Download failed (exit -1): no cached WordPress 5.0.1 archive");
    }
    {
        // The upgrade dies with status 0 after a line that mentions the word: not a success.
        auto result = switch_core_version(
            env(fake, legacy_archive(dir_.path(), "upgraded 3 tables\\nnotice: db busy", 0), "5.5.38"), params("5.0.1"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step(), ProvisionStep::CoreInstall);
        EXPECT_EQ(result.error().exit_code(), -1);
        EXPECT_NE(result.error().text().find("notice: db busy"), std::string::npos);
        EXPECT_FALSE(fs::exists(site_root() / upgrade_script_name));
    }
    {
        auto result =
            switch_core_version(env(fake, legacy_archive(dir_.path(), "fatal", 4), "5.5.38"), params("5.0.1"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step(), ProvisionStep::CoreInstall);
        // A status other than 0 is passed on as it is, unlike the 0 of the case before.
        EXPECT_EQ(result.error().exit_code(), 4);
        EXPECT_FALSE(fs::exists(site_root() / upgrade_script_name));
    }
    // The order of the script matters: WP_INSTALLING has to be defined before WordPress loads, and
    // wp-load.php has to define ABSPATH before the second require uses it. The echo comes last, so
    // it is printed only if wp_upgrade() returns.
    EXPECT_EQ(render_upgrade_script(),
              "<?php\n// Generated by Fennox \u2014 migrates the database after a core version change.\n"
              "define('WP_INSTALLING', true);\nrequire dirname(__FILE__) . '/wp-load.php';\n"
              "require ABSPATH . 'wp-admin/includes/upgrade.php';\nwp_upgrade();\necho \"upgraded\";\n");
}
