/*
 * Checks how the configuration file is created, read, refused and saved, mostly on real files in a
 * temporary folder. Two promises run through the tests: a file that exists is never changed by
 * loading it, whether it is accepted or refused, and neither creating nor saving leaves anything
 * beside the file. Errors are checked by kind and by parts of their message.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/global_config.hpp"
#include "platform/fd.hpp"
#include "app/tests/temp_dir.hpp"

using namespace fennox;
namespace fs = std::filesystem;

namespace {

// Key order, spacing and the final newline all count, since this is compared byte for byte.
// Optional keys such as site_db_account are absent because the defaults do not write them.
const char* kDefaultFile =
    "router_mode = \"site-domains\"\n"
    "default_php = \"8.5.5\"\n"
    "default_mariadb = \"11.8.8\"\n"
    "default_nginx = \"1.30.4\"\n"
    "mailpit_smtp_port = 1025\n"
    "mailpit_ui_port = 8025\n"
    "http_port_base = 10000\n"
    "https_port_base = 20000\n";

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// read sees the full text.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Dereferences without a test, so the file must exist and be readable.
std::string read(const fs::path& p) { return *platform::read_file(p); }

}  // namespace

TEST(GlobalConfig, MissingFileIsWrittenWithTheDefaultsByteForByte) {
    test_support::TempDir tmp;
    // The folder "config" does not exist yet, so loading has to create it as well.
    auto path = tmp / "config" / "config.toml";
    auto cfg = GlobalConfig::load_or_create(path);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(*cfg, GlobalConfig::defaults());
    EXPECT_EQ(read(path), kDefaultFile);
    EXPECT_EQ(GlobalConfig::defaults().serialize(), kDefaultFile);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "config"), fs::directory_iterator{}), 1);
}

TEST(GlobalConfig, ExistingFileIsNeverRewritten) {
    test_support::TempDir tmp;
    auto path = tmp / "config.toml";
    // The comment, the unknown key and the unknown table would be lost if the file were parsed and
    // written back, so equal bytes prove that it was not.
    const std::string text = "# mine\nrouter_mode = \"localhost\"\nmy_key = [1, 2]\n[extra]\nx = 1\n";
    write(path, text);
    auto cfg = GlobalConfig::load_or_create(path);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->router_mode, RouterMode::Localhost);
    // A key missing from the file takes its default.
    EXPECT_EQ(cfg->default_php, "8.5.5");
    EXPECT_EQ(read(path), text);

    // An empty file exists, so it loads with the defaults and stays empty instead of being filled
    // in.
    write(path, "");
    ASSERT_TRUE(GlobalConfig::load_or_create(path));
    EXPECT_EQ(read(path), "");
}

TEST(GlobalConfig, AcceptedValues) {
    struct Case {
        const char* text;
        std::function<bool(const GlobalConfig&)> check;
    };
    // 0 and 65535 are the ends of the port range, and the HTTPS base may be below the HTTP one.
    // Keys are case-sensitive, so Default_PHP is an unknown key and its number does no harm;
    // default_php inside a table is likewise not the top-level key.
    const std::vector<Case> cases = {
        {"", [](auto& c) { return c == GlobalConfig::defaults(); }},
        {"router_mode = \"localhost\"\n", [](auto& c) { return c.router_mode == RouterMode::Localhost && c.http_port_base == 10000; }},
        {"http_port_base = 0\nhttps_port_base = 65535\n", [](auto& c) { return c.http_port_base == 0 && c.https_port_base == 65535; }},
        {"https_port_base = 1\nhttp_port_base = 2\n", [](auto& c) { return c.http_port_base == 2 && c.https_port_base == 1; }},
        {"Default_PHP = 7\ndefault_php = \"8.3\"\n", [](auto& c) { return c.default_php == "8.3"; }},
        {"[table]\ndefault_php = 1\n", [](auto& c) { return c.default_php == "8.5.5"; }},
        {"site_db_account = \"dev\"\nwp_admin_password = \"s3cret pass\"\nadminer_login_key = \"abcdef\"\n",
         [](auto& c) { return c.site_db_account == "dev" && c.wp_admin_password == "s3cret pass" && c.adminer_login_key == "abcdef"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cfg = GlobalConfig::parse(c.text);
        ASSERT_TRUE(cfg) << cfg.error().message();
        EXPECT_TRUE(c.check(*cfg));
    }
    EXPECT_EQ(router_mode_file_text(RouterMode::Localhost), "localhost");
    EXPECT_EQ(router_mode_file_text(RouterMode::SiteDomains), "site-domains");
}

TEST(GlobalConfig, RejectedValuesLeaveTheFileAlone) {
    struct Case {
        std::string text;
        ConfigError::Kind kind;
        std::vector<std::string> message_has;
    };
    using K = ConfigError::Kind;
    // The kind tells which stage refused the text. TomlDe covers syntax, duplicate keys, wrong
    // types and values outside the type, such as 65536 for a port. Config covers well-formed
    // strings that break a rule for their content, such as "../../etc" as a version. Io covers
    // bytes that are not UTF-8, which fail before any parsing.
    const std::vector<Case> cases = {
        {"router_mode = \"Localhost\"\n", K::TomlDe, {"config parse error: ", "`Localhost`", "site-domains", "localhost"}},
        {"router_mode = \"\"\n", K::TomlDe, {"site-domains", "localhost"}},
        {"router_mode = \"site_domains\"\n", K::TomlDe, {"`site_domains`"}},
        {"router_mode = 1\n", K::TomlDe, {"router_mode"}},
        {"http_port_base = 65536\n", K::TomlDe, {"http_port_base", "65536"}},
        {"http_port_base = -1\n", K::TomlDe, {"http_port_base"}},
        {"http_port_base = 1.5\n", K::TomlDe, {"a float"}},
        {"http_port_base = \"10000\"\n", K::TomlDe, {"a string"}},
        {"default_php = 8\n", K::TomlDe, {"default_php"}},
        {"default_php = true\n", K::TomlDe, {"a boolean"}},
        {"default_php = \"8.3\"\ndefault_php = \"8.4\"\n", K::TomlDe, {"config parse error: "}},
        {"default_php = \n", K::TomlDe, {"config parse error: "}},
        {"default_php = \"\"\n", K::Config, {"invalid configuration: ", "default_php: invalid version ''"}},
        {"default_nginx = \"../../etc\"\n", K::Config, {"default_nginx"}},
        {"site_db_account = \"x'; DROP\"\n", K::Config, {"site_db_account"}},
        {"default_php = \"8.3\xff\"\n", K::Io, {"io error: ", "stream did not contain valid UTF-8"}},
        {"default_php = \"\xc0\xaf\"\n", K::Io, {"io error: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new folder for each case, so no file carries over to the next.
        test_support::TempDir tmp;
        auto path = tmp / "config.toml";
        write(path, c.text);
        auto cfg = GlobalConfig::load_or_create(path);
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().kind(), c.kind) << cfg.error().message();
        for (const auto& part : c.message_has) EXPECT_NE(cfg.error().message().find(part), std::string::npos) << cfg.error().message();
        // The file is named once, right after the kind's words.
        const std::string message = cfg.error().message();
        const std::string named = ": " + path.string() + ": ";
        EXPECT_NE(message.find(named), std::string::npos) << message;
        // The first and the last occurrence are at the same place only if the path appears once.
        EXPECT_EQ(message.find(path.string()), message.rfind(path.string())) << message;
        EXPECT_EQ(read(path), c.text);
    }
}

TEST(GlobalConfig, UnreadableExistingFileIsAnErrorNotMissing) {
    test_support::TempDir tmp;
    // A path through a regular file: stat fails with ENOTDIR, which is not "does not exist".
    write(tmp / "file", "x");
    // Taking every failed stat for a missing file would lead to an attempt to create one here;
    // only a file that does not exist may be replaced by the defaults.
    auto cfg = GlobalConfig::load_or_create(tmp / "file" / "config.toml");
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message(), "io error: " + (tmp / "file" / "config.toml").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(read(tmp / "file"), "x");
}

TEST(GlobalConfig, SaveReplacesThroughATemporaryFile) {
    test_support::TempDir tmp;
    // "sub" does not exist, so save has to create the folder too.
    auto path = tmp / "sub" / "config.toml";
    GlobalConfig cfg;
    cfg.default_php = "8.3.4";
    cfg.router_mode = RouterMode::Localhost;
    ASSERT_TRUE(cfg.save(path));
    auto back = GlobalConfig::load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->default_php, "8.3.4");
    EXPECT_EQ(back->router_mode, RouterMode::Localhost);
    // A single entry shows that the temporary file was moved into place and not left beside the
    // result.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "sub"), fs::directory_iterator{}), 1);
}
