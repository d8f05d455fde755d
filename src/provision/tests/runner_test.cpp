// Real runs of PHP with the WP-CLI stand-in: exact argument vectors, environment, working folder
// and php.ini per case, and how exit codes and output come back.
#include <sys/stat.h>
#include <unistd.h>

#include "provision/command_line.hpp"
#include "provision/runner.hpp"
#include "support.hpp"

using namespace fennox::provision;
using namespace fennox::provision::test;
using Args = std::vector<std::string>;

namespace {

class Runner : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PHP(); }
    TempDir dir_;
};

// Building a std::string from a null pointer is undefined, so an unset PATH becomes an empty text.
std::string parent_path_value() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "";
}

}  // namespace

TEST_F(Runner, WpCliRunGetsTheExactCommandLineAndEnvironment) {
    FakeWpCli fake(dir_.path(), "echo 'listed';");
    // The folder is the child's working folder and has to exist before the run.
    fs::create_directories(dir_ / "app");
    auto env = plain_env(fake.phar());
    WpCliTarget target{env.php, env.wp_cli, dir_ / "app"};
    const Args args = wp_cli_command(target, {"user", "list", "--format=csv"});

    auto out = run_wp_cli(env, args, dir_ / "app");
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(*out, "listed");

    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    // PHP takes the -d options for itself, so the script sees only args, although the process was
    // started with more.
    EXPECT_EQ(call["argv"].get<Args>(), args);
    EXPECT_EQ(call["cwd"], (dir_ / "app").string());
    EXPECT_EQ(call["memory_limit"], "-1");
    EXPECT_EQ(call["error_reporting"], 8191);
    EXPECT_EQ(call["env"]["XDEBUG_MODE"], "off");
    // plain_env() supplies /opt/db/bin when no other folder is given. The rest is the PATH of this
    // test process, so the expected value has to be worked out at run time.
    EXPECT_EQ(call["env"]["PATH"], prepend_path_var("/opt/db/bin", parent_path_value()));
    // Root needs --allow-root, an ordinary user must not send it.
    const bool has_allow_root = std::find(args.begin(), args.end(), "--allow-root") != args.end();
    // Comparing two booleans checks both directions, so the test holds whether it is run as root
    // or not.
    EXPECT_EQ(has_allow_root, ::geteuid() == 0);

    // A PHP that is not assembled from packages: nothing about libraries or ini files is added.
    const auto process = wp_cli_process(env, args, dir_ / "app");
    for (const auto& [name, value] : process.env) {
        EXPECT_NE(name, "LD_LIBRARY_PATH");
        EXPECT_NE(name, "PHP_INI_SCAN_DIR");
    }
    // The options stand before the phar, because PHP stops reading its own options at the script
    // name.
    Args expected = {"-d", "memory_limit=-1", "-d", "error_reporting=8191"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(process.args, expected);
}

TEST_F(Runner, BundlePhpGetsItsIniLibraryPathAndNoScanFolder) {
    FakeWpCli fake(dir_.path());
    // 64M differs from the -1 on WP-CLI's command line, so the value a run reports tells which of
    // the two won.
    write_file(dir_ / "site/conf/php/php.ini", "memory_limit=64M\n");
    auto env = plain_env(fake.phar())
                   .with_php_ini(dir_ / "site/conf/php/php.ini")
                   .with_library_path("/rt/php/7.4.33/usr/lib/x86_64-linux-gnu:/rt/php/7.4.33/lib");
    // Set in the parent so that the empty value seen below must have been put there by the runner
    // and is not just an unset variable.
    ScopedEnv scan("PHP_INI_SCAN_DIR", "/etc/php/8.2/cli/conf.d");
    const Args args = {fake.phar().string(), "--path=/x", "cli", "version", "--no-color"};

    ASSERT_TRUE(wp_cli(env, args, dir_.path()));
    auto call = fake.calls().at(0);
    EXPECT_EQ(call["ini"], (dir_ / "site/conf/php/php.ini").string());
    // -d on the command line still wins over the site's php.ini.
    EXPECT_EQ(call["memory_limit"], "-1");
    EXPECT_EQ(call["env"]["PHP_INI_SCAN_DIR"], "");
    EXPECT_EQ(call["env"]["LD_LIBRARY_PATH"], "/rt/php/7.4.33/usr/lib/x86_64-linux-gnu:/rt/php/7.4.33/lib");
    EXPECT_EQ(wp_cli_process(env, args, dir_.path()).args,
              (Args{"-d", "memory_limit=-1", "-d", "error_reporting=8191", "-c",
                    (dir_ / "site/conf/php/php.ini").string(), fake.phar().string(), "--path=/x", "cli", "version",
                    "--no-color"}));

    // A script run: no memory limit and no PATH of its own, the same ini and libraries.
    write_file(dir_ / "script.php", "<?php echo ini_get('memory_limit'), '|', getenv('PHP_INI_SCAN_DIR'), '|', "
                                    "getenv('LD_LIBRARY_PATH'), '|', getenv('XDEBUG_MODE'), '|', php_ini_loaded_file(), "
                                    "'|', getenv('PATH') === getenv('FENNOX_PARENT_PATH') ? 'same' : 'changed';");
    // The child sees only its own environment, so the parent's PATH is handed over under a second
    // name for the script to compare with.
    ScopedEnv parent_path("FENNOX_PARENT_PATH", parent_path_value());
    auto script = run_php_script(env, {(dir_ / "script.php").string()}, dir_.path());
    ASSERT_TRUE(script) << script.error().text;
    // 64M comes from the site's php.ini, since a script run passes no memory limit. The empty
    // second field is the scan folder.
    EXPECT_EQ(*script, "64M||/rt/php/7.4.33/usr/lib/x86_64-linux-gnu:/rt/php/7.4.33/lib|off|" +
                           (dir_ / "site/conf/php/php.ini").string() + "|same");
    EXPECT_EQ(php_script_process(env, {"s.php"}, dir_.path()).args,
              (Args{"-d", "error_reporting=8191", "-c", (dir_ / "site/conf/php/php.ini").string(), "s.php"}));
}

TEST_F(Runner, UnsetPathStillPutsTheDatabaseToolsFirst) {
    FakeWpCli fake(dir_.path());
    auto env = plain_env(fake.phar(), "/rt/mariadb/11.8.8/bin");
    {
        // nullopt removes the variable, which is not the same as setting it to an empty text. The
        // block ends its effect before the log is read.
        ScopedEnv no_path("PATH", std::nullopt);
        ASSERT_TRUE(wp_cli(env, {fake.phar().string(), "cli", "info"}, dir_.path()));
    }
    // There is no trailing ":", because an empty entry in PATH stands for the current folder.
    EXPECT_EQ(fake.calls().at(0)["env"]["PATH"], "/rt/mariadb/11.8.8/bin");
}

TEST_F(Runner, FailureCarriesExitCodeAndOutputThenErrorOutput) {
    // The byte \xff never occurs in valid UTF-8. It comes back as the replacement character, whose
    // three bytes are ef bf bd, so that the text can go into JSON or a message.
    FakeWpCli fake(dir_.path(), "echo \"first\\n\"; fwrite(STDERR, \"second\xff\"); exit(1);");
    auto env = plain_env(fake.phar());
    auto run = run_wp_cli(env, {fake.phar().string(), "core", "install"}, dir_.path());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().exit_code, 1);
    EXPECT_EQ(run.error().text, "first\nsecond\xef\xbf\xbd");

    FakeWpCli killed(dir_ / "killed", "posix_kill(getmypid(), 9);");
    auto signalled = run_wp_cli(plain_env(killed.phar()), {killed.phar().string()}, dir_.path());
    ASSERT_FALSE(signalled);
    // A process ended by a signal has no exit code, so -1 is used as for one that never started.
    // The text tells the two apart.
    EXPECT_EQ(signalled.error().exit_code, -1);
    EXPECT_EQ(signalled.error().text, "ended by signal 9");
}

// A warning is one line: WP-CLI's error lines, without the table or the notes it printed before.
TEST(WpCliErrorSummary, KeepsTheErrorLinesElseTheLastLine) {
    // Lines that start with "Error:" once trimmed are kept and joined with one space. "PHP Fatal
    // error:" does not start that way, so the third case falls back to its last line, "#0 {main}".
    // Output with nothing but blanks gives an empty summary.
    const std::pair<std::string, std::string> cases[] = {
        {"wp_options\toption_value\t2\nwp_posts\tpost_content\t2\nError: could not update wp_users.user_url: too "
         "long\n",
         "Error: could not update wp_users.user_url: too long"},
        {"Warning: x\n  Error: one\nmore\nError: two  \n\n", "Error: one Error: two"},
        {"PHP Fatal error:  Allowed memory size exhausted\nStack trace:\n#0 {main}\n", "#0 {main}"},
        {"  \n", ""},
        {"", ""},
    };
    for (const auto& [output, summary] : cases) EXPECT_EQ(wp_cli_error_summary(output), summary) << output;
}

TEST_F(Runner, PhpThatCannotStartIsExitMinusOneWithTheSystemText) {
    auto env = plain_env(dir_ / "wp-cli.phar");
    env.php = dir_ / "no-such-php";
    auto run = run_wp_cli(env, {"x"}, dir_.path());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().exit_code, -1);
    EXPECT_NE(run.error().text.find("No such file or directory (os error 2)"), std::string::npos) << run.error().text;
}

TEST_F(Runner, AnOrdinaryUserSendsNoAllowRoot) {
    FakeWpCli fake(dir_.path());
    ::chmod(dir_.path().c_str(), 0777);
    auto env = plain_env(fake.phar());
    WpCliTarget target{env.php, env.wp_cli, dir_.path()};
    // Matters when the tests run as root, where the exact command line above covers only the
    // --allow-root side. The lambda returns text in both cases, so a failed run shows its reason
    // in the comparison.
    auto argv = as_ordinary_user([&]() -> std::string {
        auto run = run_wp_cli(env, wp_cli_command(target, {"cli", "version"}), dir_.path());
        if (!run) return "failed: " + run.error().text;
        return fake.calls().at(0)["argv"].dump();
    });
    // Both sides are dumped by the same library in its compact form, so equal lists give equal
    // text.
    EXPECT_EQ(argv, nlohmann::json(Args{fake.phar().string(), "--path=" + dir_.path().string(), "--skip-themes",
                                        "--skip-plugins", "cli", "version", "--no-color"})
                        .dump());
}
