// Command lines, text rules and error texts of provisioning: pure functions, no processes.
#include <gtest/gtest.h>

#include "provision/command_line.hpp"
#include "provision/csv.hpp"
#include "provision/login_token.hpp"
#include "provision/provision_error.hpp"
#include "provision/secrets.hpp"

using namespace fennox;
using namespace fennox::provision;
using Args = std::vector<std::string>;

namespace {

// Compares the results of provisioning's pure helpers with literal expected values: WP-CLI
// argument lists, PHP version and PATH rules, CSV and login parsing, error texts and password
// masking. This target and new_site() are the shared inputs of the command tests, and the last
// test takes its passwords from new_site() too. A test that needs another install changes its own
// copy, so the tests can run in any order.
const WpCliTarget kTarget{"/usr/bin/php", "/rt/wp-cli/2.12.0/wp-cli.phar", "/data/sites/blog/app"};

WpInstallParams new_site() {
    WpInstallParams p;
    p.site_name = "blog";
    p.url = "http://blog.local";
    p.root = "/data/sites/blog/app";
    p.version = "6.8.2";
    p.db_name = "wp_blog";
    p.db_user = "wp";
    p.db_password = "wp";
    p.db_host = "127.0.0.1:12000";
    p.admin_user = "admin";
    // The apostrophe and backslash are characters that quoting would alter. They must come out
    // unchanged both in the install arguments and in install_secrets().
    p.admin_password = "it's a \\secret";
    p.admin_email = "admin@blog.local";
    p.title = "My \"Blog\"";
    return p;
}

}  // namespace

// The PHP binary of the target is not in the list, which starts with the phar. The global flags
// come before the command words, with --allow-root last among them when the flag is true, and
// --no-color closes the list.
TEST(WpCliCommand, GlobalFlagsFrameTheCommandWordsAndRootAddsAllowRoot) {
    EXPECT_EQ(wp_cli_command(kTarget, {"option", "update", "home", "http://x"}, false),
              (Args{"/rt/wp-cli/2.12.0/wp-cli.phar", "--path=/data/sites/blog/app", "--skip-themes", "--skip-plugins",
                    "option", "update", "home", "http://x", "--no-color"}));
    EXPECT_EQ(wp_cli_command(kTarget, {"eval", "echo 1;"}, true),
              (Args{"/rt/wp-cli/2.12.0/wp-cli.phar", "--path=/data/sites/blog/app", "--skip-themes", "--skip-plugins",
                    "--allow-root", "eval", "echo 1;", "--no-color"}));
}

TEST(WpCliCommand, FreshInstallListsCarryEveryValueAsOneArgument) {
    auto lists = wp_cli_step_args(new_site(), kTarget, false);
    const Args head = {"/rt/wp-cli/2.12.0/wp-cli.phar", "--path=/data/sites/blog/app", "--skip-themes", "--skip-plugins"};
    // Rebuilds the frame from literals instead of calling wp_cli_command(), so a change to the
    // frame shows up here as well.
    auto with_head = [&](Args words) {
        Args out = head;
        out.insert(out.end(), words.begin(), words.end());
        out.push_back("--no-color");
        return out;
    };
    EXPECT_EQ(lists[0], with_head({"core", "download", "--force", "--version=6.8.2"}));
    EXPECT_EQ(lists[1], with_head({"config", "create", "--dbname=wp_blog", "--dbuser=wp", "--dbpass=wp",
                                   "--dbhost=127.0.0.1:12000", "--dbprefix=wp_", "--skip-check", "--skip-salts",
                                   "--force"}));
    // Spaces and quotes stay inside one list element without shell quoting: the title is a single
    // argument, --title=My "Blog".
    EXPECT_EQ(lists[2], with_head({"core", "install", "--url=http://blog.local", "--title=My \"Blog\"",
                                   "--admin_user=admin", "--admin_password=it's a \\secret",
                                   "--admin_email=admin@blog.local"}));

    // The version "latest" produces no --version argument at all, while a set locale adds
    // --locale. new_site() leaves the locale unset, so the lists above have none.
    auto latest = new_site();
    latest.version = "latest";
    latest.locale = "de_DE";
    EXPECT_EQ(wp_cli_step_args(latest, kTarget, true)[0],
              (Args{"/rt/wp-cli/2.12.0/wp-cli.phar", "--path=/data/sites/blog/app", "--skip-themes", "--skip-plugins",
                    "--allow-root", "core", "download", "--force", "--locale=de_DE", "--no-color"}));
}

TEST(PhpVersions, OnlyFiveSixAndNewerRunWpCli) {
    // Major and minor are compared as numbers, so "10.0.1" passes although its text sorts before
    // "5.6". A bare "7" is enough, but a bare "5" does not prove a minor of 6. A part that is
    // negative, not a number or too large, as in "99999999999.1", means false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"5.6.40", true}, {"7", true},       {"8.3", true},   {"5.6", true},      {"+5.+6", true},
        {"10.0.1", true}, {"5", false},      {"5.5.38", false}, {"5.x", false},  {"", false},
        {"abc", false},   {"4.9", false},    {"5.-6", false}, {"99999999999.1", false},
    };
    for (const auto& [version, expected] : cases) EXPECT_EQ(php_runs_wp_cli(version), expected) << version;
}

TEST(PathVar, FolderGoesFirstWithoutAddingTheWorkingFolder) {
    // An empty PATH must not give "/db/bin:", because an empty entry stands for the working
    // folder. A folder containing a colon would split into two entries, so PATH is returned
    // unchanged, as it is for an empty folder.
    EXPECT_EQ(prepend_path_var("/db/bin", "/usr/bin:/bin"), "/db/bin:/usr/bin:/bin");
    EXPECT_EQ(prepend_path_var("/db/bin", ""), "/db/bin");
    EXPECT_EQ(prepend_path_var("/odd:dir/bin", "/usr/bin"), "/usr/bin");
    EXPECT_EQ(prepend_path_var("", "/usr/bin"), "/usr/bin");
}

TEST(Csv, QuotesCommasAndEmptyFields) {
    // An empty line is one empty field, not zero fields, and a trailing comma adds an empty last
    // one. Quotes may open in the middle of a field: in ab"c,d"e,f they protect the first comma
    // and vanish, leaving abc,de and f.
    const std::vector<std::pair<std::string, Args>> cases = {
        {"", {""}},
        {"a,b", {"a", "b"}},
        {"\"x, y\",plain", {"x, y", "plain"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"a,", {"a", ""}},
        {"ab\"c,d\"e,f", {"abc,de", "f"}},
    };
    for (const auto& [line, fields] : cases) EXPECT_EQ(split_csv_line(line), fields) << line;
}

TEST(LoginLink, AdministratorsAndLink) {
    // The header row is skipped, line ends may be CRLF or LF, and spaces around a quoted field are
    // trimmed. Blank lines and an empty quoted login are dropped, and a last line without a
    // newline still counts.
    EXPECT_EQ(administrator_logins("user_login\r\nadmin\r\n\r\n  \"odd, name\"  \n\"\"\nsecond"),
              (Args{"admin", "odd, name", "second"}));
    EXPECT_TRUE(administrator_logins("user_login\n").empty());
    // All trailing slashes are cut before one is added, so both "//" and no slash end in a single
    // "/?".
    EXPECT_EQ(login_link("https://blog.local//", "00ff"), "https://blog.local/?fennox_magic=00ff");
    EXPECT_EQ(login_link("http://blog.local", "ab"), "http://blog.local/?fennox_magic=ab");
}

TEST(ProvisionErrors, EveryVariantDisplaysItsText) {
    EXPECT_EQ(ProvisionError::download("x").message(), "download failed: x");
    EXPECT_EQ(ProvisionError::checksum("aa", "bb").message(), "checksum mismatch: expected aa, got bb");
    EXPECT_EQ(ProvisionError::wp_cli(ProvisionStep::CoreInstall, 1, "outerr").message(),
              "wp-cli step CoreInstall failed (exit 1): outerr");
    EXPECT_EQ(ProvisionError::db_unreachable("127.0.0.1:12000").message(), "database unreachable at 127.0.0.1:12000");
    EXPECT_EQ(ProvisionError::io("writing", "/x/y", 13).message(), "io: writing /x/y: Permission denied (os error 13)");
    EXPECT_EQ(ProvisionError::other("plain").message(), "plain");
    // The conversion puts "provision: " in front of the unchanged message, and an exit code of -1
    // is printed as it is.
    EXPECT_EQ(to_app_error(ProvisionError::wp_cli(ProvisionStep::Done, -1, "t")).message(),
              "provision: wp-cli step Done failed (exit -1): t");
    EXPECT_EQ(to_app_error(ProvisionError::other("p")).kind(), AppError::Kind::Provision);
    const std::vector<std::pair<ProvisionStep, std::string>> steps = {
        {ProvisionStep::Download, "Download"},   {ProvisionStep::Extract, "Extract"},
        {ProvisionStep::Config, "Config"},       {ProvisionStep::DbCreate, "DbCreate"},
        {ProvisionStep::CoreInstall, "CoreInstall"}, {ProvisionStep::MagicLoginPlugin, "MagicLoginPlugin"},
        {ProvisionStep::Done, "Done"},
    };
    for (const auto& [step, name] : steps) EXPECT_EQ(step_name(step), name);
}

TEST(Secrets, EveryFormOfAPasswordIsMasked) {
    const std::vector<std::string> secrets = {"it's a \\secret/pass", "short"};
    // The same password appears raw, escaped for a PHP string, escaped for JSON with "\/", and cut
    // off as in a PHP stack trace, where 15 characters are followed by "...". The mask has to
    // swallow those dots too.
    const std::string text =
        "raw it's a \\secret/pass; php it\\'s a \\\\secret/pass; json \"it's a \\\\secret\\/pass\"; "
        "trace wp_install('x', 'it's a \\secret/...') short";
    const std::string masked = mask_secrets(text, secrets);
    EXPECT_EQ(masked, "raw ***; php ***; json \"***\"; trace wp_install('x', '***') ***");

    // The shipped account word is user name and password at once: it is not hidden, the admin one is.
    auto p = new_site();
    EXPECT_EQ(install_secrets(p), (Args{"it's a \\secret"}));
    // Now the database password differs from the user name and counts as a secret, while the
    // cleared admin password adds no empty entry to the list.
    p.db_password = "dbpass";
    p.admin_password.clear();
    EXPECT_EQ(install_secrets(p), (Args{"dbpass"}));
}
