// The login mu-plugin (parsed by every PHP at hand, driven through a harness that stands in for
// WordPress) and the WP-CLI side of the login command.
#include "../../runtime/tests/loopback_server.hpp"
#include "provision/command_line.hpp"
#include "provision/login_plugin.hpp"
#include "provision/login_token.hpp"
#include "runtime/catalog.hpp"
#include "runtime/debbundle.hpp"
#include "runtime/endpoints.hpp"
#include "runtime/install_paths.hpp"
#include "support.hpp"

using namespace fennox;
using namespace fennox::provision;
using namespace fennox::provision::test;

namespace {

// Stands in for the WordPress functions the plugin calls. The transients and users live in a JSON
// state file, so two runs share them like two requests share the database; "lose_delete_race"
// makes delete_transient fail as it does for the second of two requests that read a token at once.
constexpr const char* kHarness = R"PHP(<?php
define('ABSPATH', '/');
$state_file = getenv('HARNESS_STATE');
$state = json_decode(file_get_contents($state_file), true);
$actions = array();
function out($s) { echo $s, "\n"; }
function add_action($hook, $fn) { global $actions; $actions[] = array($hook, $fn); }
function get_transient($key) {
    global $state;
    out('get_transient ' . $key);
    return isset($state['transients'][$key]) ? $state['transients'][$key] : false;
}
function delete_transient($key) {
    global $state, $state_file;
    out('delete_transient ' . $key);
    if (!empty($state['lose_delete_race']) || !isset($state['transients'][$key])) return false;
    unset($state['transients'][$key]);
    file_put_contents($state_file, json_encode($state));
    return true;
}
function get_user_by($field, $value) {
    global $state;
    out('get_user_by ' . $field . ' ' . var_export($value, true));
    if ($field !== 'id' || !in_array($value, $state['users'], true)) return false;
    $user = new stdClass();
    $user->ID = $value;
    return $user;
}
function wp_die($message, $title, $args) { out('wp_die ' . $message . '|' . $title . '|' . $args['response']); exit(0); }
function wp_set_current_user($id) { out('wp_set_current_user ' . var_export($id, true)); }
function wp_set_auth_cookie($id, $remember) { out('wp_set_auth_cookie ' . var_export($id, true) . ' ' . var_export($remember, true)); }
function admin_url() { return 'http://blog.local/wp-admin/'; }
function wp_safe_redirect($url) { out('wp_safe_redirect ' . $url); }
require $argv[1];
parse_str(isset($argv[2]) ? $argv[2] : '', $_GET);
foreach ($actions as $action) {
    out('action ' . $action[0]);
    call_user_func($action[1]);
}
out('passed through');
)PHP";

// 32 lower-case hex digits, the length that store_login_token() returns. The plugin's filter
// leaves such a value as it is, so the key looked up is "fennox_magic_" plus this text.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Lists the PHP 5.3+ constructs the plugin must avoid, through PHP's own tokenizer.
constexpr const char* kOldSyntaxCheck = R"PHP(<?php
$tokens = token_get_all(file_get_contents($argv[1]));
$bad = array();
$forbidden = array('T_NAMESPACE', 'T_USE', 'T_FN', 'T_COALESCE', 'T_COALESCE_EQUAL', 'T_DIR', 'T_NS_C', 'T_GOTO',
                   'T_TRAIT', 'T_YIELD', 'T_ELLIPSIS', 'T_POW', 'T_SPACESHIP', 'T_NULLSAFE_OBJECT_OPERATOR',
                   'T_MATCH', 'T_ATTRIBUTE', 'T_FINALLY');
$previous = null;
foreach ($tokens as $i => $t) {
    if (is_array($t)) {
        $name = token_name($t[0]);
        if (in_array($name, $forbidden, true)) $bad[] = $name;
        if ($t[0] === T_WHITESPACE || $t[0] === T_COMMENT || $t[0] === T_DOC_COMMENT) continue;
    } else {
        // "[" only indexes a variable, a property or an earlier index; after ")" it would be 5.4 dereferencing.
        if ($t === '[' && !(is_array($previous) && in_array($previous[0], array(T_VARIABLE, T_STRING), true)) && $previous !== ']') $bad[] = 'short array';
        if ($t === '?' ) { $next = isset($tokens[$i + 1]) ? $tokens[$i + 1] : null; if ($next === ':') $bad[] = 'short ternary'; }
        if ($t === '(' && is_array($previous) && $previous[0] === T_FUNCTION) $bad[] = 'closure';
    }
    $previous = $t;
}
echo implode("\n", $bad);
)PHP";

// Each request() starts a PHP process of its own, so state.json is all that one request hands to
// the next. That makes a second call with the same link a true replay, and the plugin's calls can
// be compared as lines of text in their order.
class LoginPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PHP();
        write_file(dir_ / "wp-content/mu-plugins" / login_plugin_file_name, login_plugin_source());
        write_file(dir_ / "harness.php", kHarness);
        // The transient holds the id as the string "7", while users holds the number 7. The
        // harness looks users up with a strict in_array(), so signing in works only if the plugin
        // turns the stored value into an integer first.
        set_state(nlohmann::json{{"transients", {{std::string("fennox_magic_") + kToken, "7"}}}, {"users", {7}}});
    }
    // Replaces the whole state: a test that changes one entry must read state(), edit it and write
    // it back, or name every entry again.
    void set_state(const nlohmann::json& state) { write_file(dir_ / "state.json", state.dump()); }
    nlohmann::json state() const { return nlohmann::json::parse(read_file(dir_ / "state.json")); }
    // One request with the query string; the harness's lines.
    // Another PHP gets its library path and the options that load what the harness needs.
    std::string request(const std::string& query, const std::optional<fs::path>& php = std::nullopt,
                        const std::string& library_path = "", const std::vector<std::string>& php_options = {}) {
        std::vector<std::pair<std::string, std::string>> env = {{"HARNESS_STATE", (dir_ / "state.json").string()}};
        // The harness reads these as $argv[1], the plugin to load, and $argv[2], which parse_str()
        // turns into $_GET. The query must therefore be URL-encoded like a real one.
        const std::vector<std::string> args = {(dir_ / "harness.php").string(), plugin().string(), query};
        PhpRun run;
        // The host's PHP runs with its own configuration. Another PHP gets -n and an empty scan
        // folder, so that the host's ini files do not make it load modules built for a different
        // version.
        if (php) {
            env.emplace_back("LD_LIBRARY_PATH", library_path);
            env.emplace_back("PHP_INI_SCAN_DIR", "");
            std::vector<std::string> all = {"-n"};
            // PHP options have to stand before the script name; whatever follows the script is
            // passed to it as an argument.
            all.insert(all.end(), php_options.begin(), php_options.end());
            all.insert(all.end(), args.begin(), args.end());
            run = run_php_with(*php, all, dir_.path(), env);
        } else {
            run = run_php(args, dir_.path(), env);
        }
        // EXPECT is used because ASSERT returns from the function without a value, which does not
        // compile in one that returns a string. A refused link also ends with status 0, since the
        // harness's wp_die() calls exit(0).
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return run.out;
    }
    fs::path plugin() const { return dir_ / "wp-content/mu-plugins" / login_plugin_file_name; }

    TempDir dir_;
};

// The order matters: the token is deleted before the user is looked up and before the cookie is
// set. The id appears without quotes because var_export() was given an integer. No "passed
// through" follows, so the plugin must end the request after its redirect.
const std::string kSignedIn = std::string("action init\nget_transient fennox_magic_") + kToken +
                              "\ndelete_transient fennox_magic_" + kToken +
                              "\nget_user_by id 7\nwp_set_current_user 7\nwp_set_auth_cookie 7 true\n"
                              "wp_safe_redirect http://blog.local/wp-admin/\n";
// The harness's wp_die() prints message, title and response code with "|" between them.
const std::string kExpired = "wp_die This login link has expired or was already used.|Fennox|403\n";

}  // namespace

TEST_F(LoginPlugin, ParsesOnThisPhpAndAvoidsEverythingNewerThanPhp52) {
    // Linting proves only that the PHP at hand accepts the file. A newer PHP also accepts newer
    // syntax, so the token check below has to cover the old versions.
    auto lint = run_php({"-l", plugin().string()});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    write_file(dir_ / "check.php", kOldSyntaxCheck);
    // The tokenizer is a module of Debian's PHP: this check runs with the host's configuration.
    auto tokens = [&](const fs::path& file) {
        return run_php_with(*php_binary(), {(dir_ / "check.php").string(), file.string()}, dir_.path(), {});
    };
    auto check = tokens(plugin());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "");
    // The checker itself catches what it should.
    write_file(dir_ / "modern.php", "<?php $a = [1]; $f = function () { return $x ?? 1; }; $b = $a ?: 2;");
    EXPECT_EQ(tokens(dir_ / "modern.php").out,
              "short array\nclosure\nT_COALESCE\nshort ternary");

    const std::string_view source = login_plugin_source();
    EXPECT_TRUE(source.starts_with("<?php\n/*\nPlugin Name: Fennox Magic Login\n"
                                   "Description: Single-use admin login links for local development. Installed by Fennox.\n"));
    // The harness defines ABSPATH before it loads the plugin, so no request here reaches this
    // guard; only the source text can show that it is there.
    EXPECT_NE(source.find("if (!defined('ABSPATH')) {\n    exit;\n}"), std::string_view::npos);
    EXPECT_TRUE(source.ends_with("add_action('init', 'fennox_magic_login_handler');\n"));
    // Text after a closing tag, even a blank line, would be sent as output, and the headers for
    // the cookie and the redirect have to go out before any output.
    EXPECT_EQ(source.find("?>"), std::string_view::npos);
}

TEST_F(LoginPlugin, ALinkSignsInOnceAndIsRefusedAfterwards) {
    EXPECT_EQ(request(std::string("fennox_magic=") + kToken), kSignedIn);
    // Once the last transient is gone PHP writes the empty array as [] and not as {}. contains()
    // returns false for a JSON array too, so the check holds in both forms.
    EXPECT_FALSE(state()["transients"].contains(std::string("fennox_magic_") + kToken));
    // There is no delete_transient line this time: the lookup already returns false and the plugin
    // refuses at once.
    EXPECT_EQ(request(std::string("fennox_magic=") + kToken),
              std::string("action init\nget_transient fennox_magic_") + kToken + "\n" + kExpired);
}

TEST_F(LoginPlugin, OfTwoRequestsAtOnceOnlyTheOneWhoseDeleteSucceedsSignsIn) {
    // Both requests read the transient before either deleted it; the second's delete finds nothing.
    auto racing = state();
    racing["lose_delete_race"] = true;
    set_state(racing);
    // The result of the delete decides who signs in, not the earlier read. If the plugin ignored
    // it, the get_user_by and cookie lines would follow here.
    EXPECT_EQ(request(std::string("fennox_magic=") + kToken),
              std::string("action init\nget_transient fennox_magic_") + kToken + "\ndelete_transient fennox_magic_" +
                  kToken + "\n" + kExpired);
}

TEST_F(LoginPlugin, MissingEmptyForgedAndOddValues) {
    const std::string passed = "action init\npassed through\n";
    // "passed through" means that the handler returned and an ordinary page would go on loading.
    // No lookup may happen without a token.
    EXPECT_EQ(request(""), passed);
    EXPECT_EQ(request("fennox_magic="), passed);
    EXPECT_EQ(request("other=1"), passed);
    // Upper-case digits are dropped before the lookup: nothing left passes, the rest finds nothing.
    EXPECT_EQ(request("fennox_magic=ABCDEF"), passed);
    // ABC is dropped and 123 stays, so the key is fennox_magic_123. It does not exist, and the
    // link is refused.
    EXPECT_EQ(request("fennox_magic=ABC123"), "action init\nget_transient fennox_magic_123\n" + kExpired);
    // The query decodes to ';--a1, of which only a1 is left to become part of the key.
    EXPECT_EQ(request("fennox_magic=%27%3B--a1"), "action init\nget_transient fennox_magic_a1\n" + kExpired);
    // An array where a string belongs is a forged link, not a PHP warning.
    EXPECT_EQ(request("fennox_magic[]=1"), "action init\n" + kExpired);

    // A token whose user was deleted meanwhile.
    set_state(nlohmann::json{{"transients", {{std::string("fennox_magic_") + kToken, 9}}}, {"users", {7}}});
    EXPECT_EQ(request(std::string("fennox_magic=") + kToken),
              std::string("action init\nget_transient fennox_magic_") + kToken + "\ndelete_transient fennox_magic_" +
                  kToken + "\nget_user_by id 9\nwp_die Unknown user.|Fennox|403\n");
}

TEST_F(LoginPlugin, TheBundledPhp74ParsesAndRunsIt) {
    auto bundle = runtime::debbundle::deb_bundle_for("7.4.33");
    ASSERT_TRUE(bundle);
    const fs::path fixtures = fs::path(FENNOX_SOURCE_DIR) / "fixtures-cache";
    runtime::test::LoopbackServer mirror;
    // Each package is read from the local cache and served by the loopback server, so that the
    // catalog can run its normal download against it. One missing file skips the whole test.
    for (const auto& deb : bundle->debs) {
        // substr(1) drops the leading slash. With it, the path would count as absolute, and the /
        // operator would throw away the fixtures folder on its left.
        const auto file = fixtures / std::string(runtime::endpoints::endpoint_name(deb.endpoint)) / deb.path.substr(1);
        if (!fs::is_regular_file(file)) GTEST_SKIP() << "the PHP 7.4 packages are not in fixtures-cache/ (scripts/fetch-fixtures)";
        // The server takes the path as a pattern: package versions hold "+" and ".".
        std::string pattern;
        // Characters with a meaning in patterns get a backslash: "/a_1.2+b.deb" becomes
        // "/a_1\.2\+b\.deb". Unescaped, "+" would ask for a repeated "2" and the real path would
        // not match.
        for (char c : "/" + std::string(runtime::endpoints::endpoint_name(deb.endpoint)) + deb.path) {
            if (std::string_view("+.()[]{}*?^$|\\").find(c) != std::string_view::npos) pattern.push_back('\\');
            pattern.push_back(c);
        }
        mirror.serve(pattern, read_file(file));
    }
    // Has to be set before ensure_runtime() looks for its packages. The server is declared earlier
    // and so destroyed later, which keeps it up for as long as the variable points to it.
    ScopedEnv env("FENNOX_MIRROR", mirror.base_url());
    runtime::RuntimeCatalog catalog(dir_ / "data");
    auto exe = catalog.ensure_runtime(runtime::RuntimeKind::Php, "7.4.33", runtime::Platform::LinuxX64,
                                      [](std::uint64_t, std::optional<std::uint64_t>) {});
    ASSERT_TRUE(exe) << exe.error().message();
    // The layout is worked out from the install folder and gives the program, its libraries and
    // its modules. The libraries lie outside the system's folders, so the loader needs
    // LD_LIBRARY_PATH to find them.
    const auto layout = runtime::debbundle::php_layout(
        runtime::runtime_install_dir(catalog.runtimes_dir(), runtime::RuntimeKind::Php, "7.4.33"), "7.4.33");
    const std::string libs = layout.library_path.value_or("");

    auto lint = run_php_with(layout.exe, {"-n", "-l", plugin().string()}, dir_.path(),
                             {{"LD_LIBRARY_PATH", libs}, {"PHP_INI_SCAN_DIR", ""}});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_NE(lint.out.find("No syntax errors detected"), std::string::npos) << lint.out;
    // PHP 7.4 keeps JSON in a module of its own.
    ASSERT_TRUE(layout.extension_dir);
    // The harness reads and writes its state with json_decode() and json_encode(). Since -n leaves
    // out the ini files that would load the module, both its folder and its name are given here.
    const std::vector<std::string> json = {"-d", "extension_dir=" + layout.extension_dir->string(), "-d", "extension=json.so"};
    EXPECT_EQ(request(std::string("fennox_magic=") + kToken, layout.exe, libs, json), kSignedIn);
    // The state file still carries the first run's delete, so single use is shown on this PHP as
    // well.
    EXPECT_EQ(request(std::string("fennox_magic=") + kToken, layout.exe, libs, json),
              std::string("action init\nget_transient fennox_magic_") + kToken + "\n" + kExpired);
}

namespace {

// WP-CLI's user list and eval, played by the stand-in: eval runs the code with stubs of the two
// WordPress functions it may call, recording what they were given.
constexpr const char* kLoginWpCli = R"PHP(
if ($words[0] === 'user') {
    echo "user_login\nadmin\n\"Odd, Name\"\n";
}
if ($words[0] === 'eval') {
    function get_user_by($field, $value) {
        file_put_contents(dirname(__FILE__) . '/lookup.json', json_encode(array($field, $value)));
        if ($value === 'missing') return false;
        $u = new stdClass();
        $u->ID = 42;
        return $u;
    }
    function set_transient($key, $value, $expiry) {
        file_put_contents(dirname(__FILE__) . '/transient.json', json_encode(array($key, $value, $expiry)));
        return true;
    }
    eval($words[1]);
}
)PHP";

// dir_ is the working folder and the site path at once. The stubs write lookup.json and
// transient.json beside the fake phar, where the tests read them back.
class LoginWpCli : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_PHP(); }
    TempDir dir_;
};

}  // namespace

TEST_F(LoginWpCli, ListsAdministratorsWithTheExactCommand) {
    FakeWpCli fake(dir_.path(), kLoginWpCli);
    auto env = plain_env(fake.phar()).with_php("8.2.29", std::nullopt);
    WpCliTarget target{env.php, env.wp_cli, dir_.path()};
    auto logins = list_administrators(env, target);
    ASSERT_TRUE(logins) << logins.error().message();
    // The header line is dropped and the second name loses its CSV quotes but keeps its comma.
    // Splitting at commas would have made two logins of it.
    EXPECT_EQ(*logins, (std::vector<std::string>{"admin", "Odd, Name"}));
    EXPECT_EQ(fake.calls().at(0)["argv"].get<std::vector<std::string>>(),
              wp_cli_command(target, {"user", "list", "--role=administrator", "--field=user_login", "--format=csv"}));

    // Only the version text differs from the run above, so the refusal comes from that text and
    // not from the program.
    auto old = plain_env(fake.phar()).with_php("5.4.45", std::nullopt);
    EXPECT_EQ(list_administrators(old, target).error().message(),
              "PHP 5.4.45 cannot run WP-CLI, so the user list cannot be read");

    // Just the header and no names: an empty list is reported as an error, so a caller that gets a
    // list can count on at least one login.
    FakeWpCli none(dir_ / "none", "echo \"user_login\\n\";");
    EXPECT_EQ(list_administrators(plain_env(none.phar()), {env.php, none.phar(), dir_.path()}).error().message(),
              "this site has no administrator");
    // Commands outside the install are filed under the step Done, as the failure of
    // store_login_token() further down is too.
    FakeWpCli broken(dir_ / "broken", "echo 'Error: no db'; exit(1);");
    EXPECT_EQ(list_administrators(plain_env(broken.phar()), {env.php, broken.phar(), dir_.path()}).error().message(),
              "wp-cli step Done failed (exit 1): Error: no db");
}

TEST_F(LoginWpCli, TheLoginReachesTheTransientCodeAsDataNeverAsSource) {
    FakeWpCli fake(dir_.path(), kLoginWpCli);
    auto env = plain_env(fake.phar());
    WpCliTarget target{env.php, env.wp_cli, dir_.path()};
    // Pasted into a quoted PHP string, this would close the string and the call, write a file
    // named pwned and end with a backslash that escapes the next quote.
    const std::string hostile = "x'); file_put_contents('pwned', 1); ('\\";
    auto token = store_login_token(env, target, hostile);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->size(), 32u);

    auto call = fake.calls().at(0);
    const auto argv = call["argv"].get<std::vector<std::string>>();
    // The code is built from the token alone, which is why the login cannot appear in it. It
    // travels in FENNOX_LOGIN_USER instead.
    EXPECT_EQ(argv, wp_cli_command(target, {"eval", login_transient_code(*token)}));
    for (const auto& arg : argv) EXPECT_EQ(arg.find("pwned"), std::string::npos) << arg;
    EXPECT_EQ(call["env"]["FENNOX_LOGIN_USER"], hostile);
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    // The lookup goes by the login field and gets the text unchanged: nothing was escaped,
    // stripped or cut on the way.
    EXPECT_EQ(nlohmann::json::parse(read_file(dir_ / "lookup.json")), nlohmann::json::array({"login", hostile}));
    // The key has the same prefix that the plugin looks up. 42 is the id from the stubbed user,
    // and set_transient() takes its expiry in seconds, so a link lasts five minutes.
    EXPECT_EQ(nlohmann::json::parse(read_file(dir_ / "transient.json")),
              nlohmann::json::array({"fennox_magic_" + *token, 42, 300}));

    auto missing = store_login_token(env, target, "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "wp-cli step Done failed (exit 1): no such user");
    // Each call makes a new token, so one link does not replace another. value() throws if the
    // second store fails, which fails the test as well.
    EXPECT_NE(*token, store_login_token(env, target, "admin").value());
}
