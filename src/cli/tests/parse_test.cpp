/*
 * Turns argument words into a Command through the test parse helper, or checks parse_limit on its
 * own. Most tests are tables: each row pairs the words with the whole command they must give, and
 * expect_parsed runs the rows and compares. Expected values start from the command types' own
 * initial values, so a row states just what its words change. The tables would therefore follow a
 * changed default of Create without failing; the first test guards against that by spelling those
 * defaults out.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cli/limit.hpp"
#include "command_text.hpp"
#include "support.hpp"

namespace fennox::cli {
namespace {

using test::joined;
using test::parse;

// The words start at the subcommand, without the program's name. Command is a variant, so a row
// can give a bare alternative such as Info{} as its expected value.
struct ParseCase {
    std::vector<std::string> words;
    Command expected;
};

void expect_parsed(const std::vector<ParseCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto result = parse(c.words);
        // Reading *result after a failed parse would be undefined, so the row is reported and
        // skipped. An ASSERT here would end the function and hide the results of the rows after
        // it.
        if (!result) {
            ADD_FAILURE() << "exit " << result.error().code << ": " << result.error().err;
            continue;
        }
        // Variants are equal only when they hold the same alternative with equal contents, so
        // Start{"blog"} does not pass for Stop{"blog"}.
        EXPECT_EQ(*result, c.expected);
    }
}

// Options that the caller leaves alone keep the initial values of Create. A row without --wp thus
// expects "latest" without saying so.
Create create(std::string name) {
    Create c;
    c.name = std::move(name);
    return c;
}

TEST(Parse, CreateFillsItsDefaults) {
    const auto result = parse({"create", "blog"});
    ASSERT_TRUE(result.has_value());
    // The assertion above only proves that something parsed; std::get throws if it is another
    // subcommand, which also fails the test.
    const auto& c = std::get<Create>(*result);
    EXPECT_EQ(c.name, "blog");
    EXPECT_EQ(c.wp, "latest");
    EXPECT_EQ(c.admin_user, "admin");
    EXPECT_EQ(c.admin_email, "admin@example.com");
    EXPECT_FALSE(c.php.has_value());
    EXPECT_FALSE(c.title.has_value());
    // The password is left to the configuration.
    EXPECT_FALSE(c.admin_pass.has_value());
}

TEST(Parse, CreateTakesEveryOptionInAnyPlace) {
    // Shared by the first two rows: name first or last, options in another order, and "--php 8.2"
    // or "--php=8.2" must all end in this one value.
    Create full = create("blog");
    full.php = "8.2";
    full.wp = "6.5";
    full.title = "My Blog";
    full.admin_user = "root";
    full.admin_pass = "s3cret pass";
    full.admin_email = "me@example.org";
    // "--title=" gives a title that is present and empty, which differs from the nullopt of a
    // title never given.
    Create empty_title = create("blog");
    empty_title.title = "";
    Create dash_title = create("blog");
    dash_title.title = "-";
    Create word_php = create("blog");
    word_php.php = "list";
    Create unicode = create("blog");
    unicode.title = "Caf\u00e9 \u2014 \u00fcber";
    expect_parsed({
        {{"create", "blog", "--php", "8.2", "--wp=6.5", "--title", "My Blog", "--admin-user", "root", "--admin-pass",
          "s3cret pass", "--admin-email", "me@example.org"},
         full},
        {{"create", "--admin-email=me@example.org", "--php=8.2", "--title", "My Blog", "--wp", "6.5", "--admin-pass",
          "s3cret pass", "--admin-user=root", "blog"},
         full},
        {{"create", "--title=", "blog"}, empty_title},
        {{"create", "blog", "--title", "-"}, dash_title},   // "-" alone is a value
        {{"create", "blog", "--php", "list"}, word_php},    // a subcommand's name as a value
        {{"create", "blog", "--title", "Caf\u00e9 \u2014 \u00fcber"}, unicode},
    });
}

// Where a command takes several words, the row uses a different text for each, so two swapped
// fields would fail the comparison.
TEST(Parse, EverySubcommandIntoItsAlternative) {
    // The limit is not named, so the row that uses this expects the field's initial value when
    // --limit is absent.
    Versions mysql{"mysql"};
    expect_parsed({
        {{"info"}, Info{}},
        {{"list"}, List{}},
        {{"start", "blog"}, Start{"blog"}},
        {{"stop", "Blog"}, Stop{"Blog"}},                     // as typed, no case folding
        {{"delete", " blog "}, Delete{" blog "}},            // no trimming
        {{"php", "blog", "8.3"}, Php{"blog", "8.3"}},
        {{"wp", "blog", "6.5.2"}, Wp{"blog", "6.5.2"}},
        {{"db", "blog", "mysql", "8.0"}, Db{"blog", "mysql", "8.0"}},
        {{"db", "blog", "MariaDB", "11.4"}, Db{"blog", "MariaDB", "11.4"}},  // ENGINE has no possible values
        {{"server", "blog", "apache"}, Server{"blog", "apache"}},
        {{"adminer", "blog"}, Adminer{"blog"}},
        {{"domain", "blog", "blog.test"}, Domain{"blog", "blog.test"}},
        {{"https", "blog", "on"}, Https{"blog", "on"}},
        {{"https", "blog", "off"}, Https{"blog", "off"}},
        {{"access", "blog"}, Access{"blog"}},
        {{"fix-access", "blog"}, FixAccess{"blog"}},
        {{"login", "blog"}, Login{"blog", std::nullopt}},
        {{"login", "blog", "editor"}, Login{"blog", "editor"}},
        {{"blueprints"}, Blueprints{}},
        {{"blueprints", "--save", "base", "--php", "8.2", "--wp=6.5"}, Blueprints{"base", "8.2", "6.5"}},
        {{"blueprints", "--wp", "6.5"}, Blueprints{std::nullopt, std::nullopt, "6.5"}},
        {{"export", "blog", "/tmp/blog.zip"}, Export{"blog", "/tmp/blog.zip"}},
        {{"import", "/tmp/blog.zip", "copy"}, Import{"/tmp/blog.zip", "copy"}},  // archive first, then the name
        {{"prune"}, Prune{false}},
        {{"prune", "--yes"}, Prune{true}},
        {{"versions", "mysql"}, mysql},
    });
}

// The option may stand before or after the positional word. The last row is 2^64 - 1, which equals
// the maximum only where std::size_t has 64 bits.
TEST(Parse, VersionsLimit) {
    expect_parsed({
        {{"versions", "php"}, Versions{"php", 20}},
        {{"versions", "wp", "--limit", "+5"}, Versions{"wp", 5}},
        {{"versions", "--limit", "0", "mariadb"}, Versions{"mariadb", 0}},
        {{"versions", "php", "--limit=007"}, Versions{"php", 7}},
        {{"versions", "php", "--limit", "18446744073709551615"},
         Versions{"php", std::numeric_limits<std::size_t>::max()}},
    });
}

// Only the first "--" separates; a second one is an ordinary value, so "export blog -- --" exports
// to "--". Words after it are never options: "--yes" becomes the login's user.
TEST(Parse, DoubleDashMakesOptionLikeWordsValues) {
    expect_parsed({
        {{"start", "--", "-blog"}, Start{"-blog"}},
        {{"php", "blog", "--", "-1"}, Php{"blog", "-1"}},
        {{"login", "--", "blog", "--yes"}, Login{"blog", "--yes"}},
        {{"start", "++"}, Start{"++"}},  // a plain value, not the end of the subcommand
        {{"export", "blog", "--", "--"}, Export{"blog", "--"}},
        {{"create", "--php", "8.2", "--", "-x"}, [] {
             // An option ahead of the separator still counts, so both php and the dashed name must
             // be set.
             Create c = create("-x");
             c.php = "8.2";
             return Command{c};
         }()},
    });
}

TEST(Parse, LimitNumbers) {
    // Comparing two std::expected objects matches value with value or error with error, so one
    // check serves good and bad texts alike.
    struct Case {
        std::string text;
        std::expected<std::size_t, std::string> expected;
    };
    // These texts reach the user inside the argument error for --limit, so their exact wording
    // matters.
    const std::string empty = "cannot parse integer from empty string";
    const std::string digit = "invalid digit found in string";
    const std::string large = "number too large to fit in target type";
    // A lone sign is a bad digit, not an empty string. The range ends exactly at 2^64 - 1: the
    // text ending in 615 fits, and the one ending in 616 is too large.
    const std::vector<Case> cases{
        {"20", 20},
        {"+5", 5},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::size_t>::max()},
        {"", std::unexpected(empty)},
        {"+", std::unexpected(digit)},
        {"-", std::unexpected(digit)},
        {"-5", std::unexpected(digit)},
        {"++5", std::unexpected(digit)},
        {"5 ", std::unexpected(digit)},
        {"1e3", std::unexpected(digit)},
        {"\xD9\xA3", std::unexpected(digit)},  // a non-ASCII digit
        {"18446744073709551616", std::unexpected(large)},
        {"99999999999999999999999", std::unexpected(large)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_limit(c.text), c.expected);
    }
    // The default text and the field's initial value agree.
    EXPECT_EQ(parse_limit(default_versions_limit), Versions{}.limit);
}

}  // namespace
}  // namespace fennox::cli
