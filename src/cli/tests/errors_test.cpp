/*
 * Checks the exact text, exit code and output stream of command lines the parser must refuse. Each
 * test is a table of words and expected error text, run through one checking function. Two
 * builders make the common shapes of message, with and without a usage line, and the "similar
 * subcommand" tips are written out in full.
 */
#include <gtest/gtest.h>

#include "command_text.hpp"
#include "support.hpp"

namespace fennox::cli {
namespace {

using test::joined;
using test::parse;

// Starts with a line break of its own, which makes the blank line between it and whatever stands
// before.
const std::string hint = "\nFor more information, try '--help'.\n";

// "error: MESSAGE", the usage line when given, and the hint.
std::string with_usage(const std::string& message, const std::string& usage) {
    // For message "M" and usage "U" this gives "error: M", a blank line, "Usage: U", another blank
    // line and the hint. The usage text goes in without the "Usage: " prefix.
    return "error: " + message + "\n\nUsage: " + usage + "\n" + hint;
}
// Used where the value of a known argument is missing or wrong; those errors print no usage line.
std::string without_usage(const std::string& message) { return "error: " + message + "\n" + hint; }

// `words` are the arguments after the program name, and `err` is the whole expected error output,
// compared byte for byte.
struct ErrorCase {
    std::vector<std::string> words;
    std::string err;
};

// Runs every case even after one has failed, since only non-fatal checks are used; the trace names
// the command line that a failure belongs to.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const auto result = parse(c.words);
        // A case that parses has no error to look at, so it is reported with the command it
        // became, and the loop moves on before result.error() is touched.
        if (result) {
            ADD_FAILURE() << "parsed as " << describe(*result);
            continue;
        }
        // Every refusal exits with 2 and leaves standard output empty, so a script reading that
        // output never gets error text.
        EXPECT_EQ(result.error().code, 2);
        EXPECT_EQ(result.error().out, "");
        EXPECT_EQ(result.error().err, c.err);
    }
}

// The usage shown as long as no subcommand has been recognised.
const std::string root = "fennox <COMMAND>";

// A tip appears only when a known name is similar enough. For 'strat' and 'start' all five letters
// match with one transposition, so Jaro similarity is (1 + 1 + 4/5) / 3, about 0.93 and above the
// 0.7 bound; 'frobnicate' has no such neighbour. An option is named without its "=1" part. After
// "--" the word 'start' is no longer taken as a subcommand, so it is unexpected at the root.
TEST(ArgErrors, UnknownSubcommandsAndRootOptions) {
    expect_errors({
        {{"strat"},
         "error: unrecognized subcommand 'strat'\n\n  tip: a similar subcommand exists: 'start'\n\nUsage: " + root +
             "\n" + hint},
        {{"versoins", "php"},
         "error: unrecognized subcommand 'versoins'\n\n  tip: a similar subcommand exists: 'versions'\n\nUsage: " +
             root + "\n" + hint},
        {{"hlep"},
         "error: unrecognized subcommand 'hlep'\n\n  tip: a similar subcommand exists: 'help'\n\nUsage: " + root +
             "\n" + hint},
        {{"frobnicate"}, with_usage("unrecognized subcommand 'frobnicate'", root)},
        // Names are case-sensitive.
        {{"Start", "blog"},
         "error: unrecognized subcommand 'Start'\n\n  tip: a similar subcommand exists: 'start'\n\nUsage: " + root +
             "\n" + hint},
        {{"help", "frobnicate"}, with_usage("unrecognized subcommand 'frobnicate'", root)},
        {{"help", "start", "extra"}, with_usage("unrecognized subcommand 'extra'", "fennox start <NAME>")},
        {{"--bogus"}, with_usage("unexpected argument '--bogus' found", root)},
        {{"--bogus=1", "start"}, with_usage("unexpected argument '--bogus' found", root)},
        {{"-x"}, with_usage("unexpected argument '-x' found", root)},
        {{"--", "start", "blog"}, with_usage("unexpected argument 'start' found", root)},
        {{"--version=1"}, with_usage("unexpected value '1' for '--version' found; no more were expected", root)},
    });
}

// All missing required arguments are listed at once, one to a line in the order of the usage: "db
// blog" lacks both ENGINE and VERSION. Optional ones such as login's USER are not listed. In
// "create --php 8.2" the 8.2 belongs to the option and does not fill NAME.
TEST(ArgErrors, MissingArguments) {
    const std::string missing = "the following required arguments were not provided:";
    expect_errors({
        {{"start"}, with_usage(missing + "\n  <NAME>", "fennox start <NAME>")},
        {{"create"}, with_usage(missing + "\n  <NAME>", "fennox create [OPTIONS] <NAME>")},
        {{"create", "--php", "8.2"}, with_usage(missing + "\n  <NAME>", "fennox create [OPTIONS] <NAME>")},
        {{"db", "blog"}, with_usage(missing + "\n  <ENGINE>\n  <VERSION>", "fennox db <NAME> <ENGINE> <VERSION>")},
        {{"import", "blog.zip"}, with_usage(missing + "\n  <NAME>", "fennox import <ZIP> <NAME>")},
        {{"versions", "--limit", "3"}, with_usage(missing + "\n  <WHAT>", "fennox versions [OPTIONS] <WHAT>")},
        {{"login"}, with_usage(missing + "\n  <NAME>", "fennox login <NAME> [USER]")},
    });
}

// The first word that fits nowhere is reported, with the usage of the subcommand it was given to.
// "--" turns later words into plain values but makes no room for more of them, so "prune -- --yes"
// has one too many. Long options must be spelled out: --tit does not stand for --title. For "-é"
// the whole two-byte character is named, not its first byte. A flag such as --yes refuses even a
// value of 'true'.
TEST(ArgErrors, SurplusWordsAndUnknownOptions) {
    expect_errors({
        {{"info", "extra"}, with_usage("unexpected argument 'extra' found", "fennox info")},
        {{"start", "a", "b"}, with_usage("unexpected argument 'b' found", "fennox start <NAME>")},
        {{"start", "a", "list"}, with_usage("unexpected argument 'list' found", "fennox start <NAME>")},
        {{"start", "a", "--", "b"}, with_usage("unexpected argument 'b' found", "fennox start <NAME>")},
        {{"start", "a", "++"}, with_usage("unexpected argument '++' found", "fennox start <NAME>")},
        {{"info", "++"}, with_usage("unexpected argument '++' found", "fennox info")},
        {{"list", "info"}, with_usage("unexpected argument 'info' found", "fennox list")},
        {{"prune", "--", "--yes"}, with_usage("unexpected argument '--yes' found", "fennox prune [--yes]")},
        {{"login", "a", "admin", "x"}, with_usage("unexpected argument 'x' found", "fennox login <NAME> [USER]")},
        {{"blueprints", "base"}, with_usage("unexpected argument 'base' found", "fennox blueprints [OPTIONS]")},
        {{"create", "blog", "--bogus"},
         with_usage("unexpected argument '--bogus' found", "fennox create [OPTIONS] <NAME>")},
        // Reported in the order typed: the unknown option before the missing NAME.
        {{"create", "--bogus"}, with_usage("unexpected argument '--bogus' found", "fennox create [OPTIONS] <NAME>")},
        {{"create", "blog", "--tit=x"}, with_usage("unexpected argument '--tit' found", "fennox create [OPTIONS] <NAME>")},
        {{"start", "-V"}, with_usage("unexpected argument '-V' found", "fennox start <NAME>")},
        {{"start", "-5"}, with_usage("unexpected argument '-5' found", "fennox start <NAME>")},
        {{"start", "--name", "blog"}, with_usage("unexpected argument '--name' found", "fennox start <NAME>")},
        {{"create", "-é"}, with_usage("unexpected argument '-é' found", "fennox create [OPTIONS] <NAME>")},
        {{"blueprints", "--php", "--bogus"},
         with_usage("unexpected argument '--bogus' found", "fennox blueprints [OPTIONS]")},
        // A negative limit is an option word, not a value.
        {{"versions", "php", "--limit", "-5"},
         with_usage("unexpected argument '-5' found", "fennox versions [OPTIONS] <WHAT>")},
        {{"prune", "--yes=true"},
         with_usage("unexpected value 'true' for '--yes' found; no more were expected", "fennox prune [--yes]")},
        {{"prune", "--help=1"},
         with_usage("unexpected value '1' for '--help' found; no more were expected", "fennox prune [--yes]")},
    });
}

// A value counts as missing when the line ends, or when "--" or a known option comes next: "--php
// --wp 6.5" does not make '--wp' the PHP version. This holds for -h as well, so "--save -h" is an
// error and not a request for help. An unknown option in that place is reported as unexpected
// instead, as "--php --bogus" shows in the test of surplus words.
TEST(ArgErrors, OptionsWithoutTheirValue) {
    expect_errors({
        {{"create", "blog", "--php"}, without_usage("a value is required for '--php <PHP>' but none was supplied")},
        {{"create", "blog", "--php", "--wp", "6.5"},
         without_usage("a value is required for '--php <PHP>' but none was supplied")},
        {{"create", "blog", "--title", "--"},
         without_usage("a value is required for '--title <TITLE>' but none was supplied")},
        {{"blueprints", "--save", "-h"},
         without_usage("a value is required for '--save <SAVE>' but none was supplied")},
        {{"versions", "php", "--limit"},
         without_usage("a value is required for '--limit <LIMIT>' but none was supplied")},
    });
}

// Values are compared exactly, case included, so 'ON' and 'PHP' are refused. An empty word is a
// value that was given and is wrong, not a missing argument. The possible values are listed in a
// fixed order, which the expected text depends on.
TEST(ArgErrors, ValuesOutsideThePossibleOnes) {
    expect_errors({
        {{"https", "blog", "ON"}, without_usage("invalid value 'ON' for '<STATE>'\n  [possible values: on, off]")},
        {{"https", "blog", "true"}, without_usage("invalid value 'true' for '<STATE>'\n  [possible values: on, off]")},
        {{"https", "blog", ""}, without_usage("invalid value '' for '<STATE>'\n  [possible values: on, off]")},
        {{"versions", "PHP"},
         without_usage("invalid value 'PHP' for '<WHAT>'\n  [possible values: php, wp, mariadb, mysql]")},
        {{"versions", "wordpress", "--limit", "5"},
         without_usage("invalid value 'wordpress' for '<WHAT>'\n  [possible values: php, wp, mariadb, mysql]")},
    });
}

// The limit is a plain decimal number: no blanks, no hex prefix and no sign standing alone.
// 18446744073709551616 is 2^64, one more than a 64-bit unsigned number can hold, and gets its own
// reason. An empty value, as in "--limit=", is bad input, unlike "--limit" at the end of the line,
// which has no value at all. Written as "--limit=-5" the -5 is a value and fails as a number,
// while as a separate word it is taken for an option.
TEST(ArgErrors, LimitsThatAreNotNumbers) {
    // Only the reason differs between the cases; the value is repeated exactly as typed, so " 5"
    // keeps its blank.
    const auto limit_error = [](const std::string& value, const std::string& reason) {
        return without_usage("invalid value '" + value + "' for '--limit <LIMIT>': " + reason);
    };
    expect_errors({
        {{"versions", "php", "--limit", "abc"}, limit_error("abc", "invalid digit found in string")},
        {{"versions", "php", "--limit="}, limit_error("", "cannot parse integer from empty string")},
        {{"versions", "php", "--limit", ""}, limit_error("", "cannot parse integer from empty string")},
        {{"versions", "php", "--limit=-5"}, limit_error("-5", "invalid digit found in string")},
        {{"versions", "php", "--limit", "-"}, limit_error("-", "invalid digit found in string")},
        {{"versions", "php", "--limit", "+"}, limit_error("+", "invalid digit found in string")},
        {{"versions", "php", "--limit", " 5"}, limit_error(" 5", "invalid digit found in string")},
        {{"versions", "php", "--limit", "0x10"}, limit_error("0x10", "invalid digit found in string")},
        {{"versions", "php", "--limit", "18446744073709551616"},
         limit_error("18446744073709551616", "number too large to fit in target type")},
    });
}

// Repeating an option is an error even when both values agree, as with 6.5 here, so neither the
// first nor the last one wins silently. The forms "--wp=6.5" and "--wp 6.5" count as the same
// option. The message shows the option with its value name, which a flag like --yes does not have.
TEST(ArgErrors, OptionsGivenTwice) {
    expect_errors({
        {{"create", "blog", "--php", "8.2", "--php", "8.3"},
         with_usage("the argument '--php <PHP>' cannot be used multiple times", "fennox create [OPTIONS] <NAME>")},
        {{"create", "blog", "--wp=6.5", "--wp", "6.5"},
         with_usage("the argument '--wp <WP>' cannot be used multiple times", "fennox create [OPTIONS] <NAME>")},
        {{"versions", "php", "--limit", "1", "--limit", "2"},
         with_usage("the argument '--limit <LIMIT>' cannot be used multiple times", "fennox versions [OPTIONS] <WHAT>")},
        {{"prune", "--yes", "--yes"},
         with_usage("the argument '--yes' cannot be used multiple times", "fennox prune [--yes]")},
    });
}

// The cases cover a byte that UTF-8 never uses (FF), a two-byte sequence cut short (C3 at the
// end), an overlong form of '.' (C0 AE) and the surrogate U+D800 (ED A0 80). Bad bytes win over
// help: "--help" followed by such a word is an error. In these literals a hex escape runs on
// through every following hex digit, so the next character must not be one; the 'o' in "bl\xFFog"
// ends the escape.
TEST(ArgErrors, ArgumentsThatAreNotUtf8) {
    const std::string bad = "invalid UTF-8 was detected in one or more arguments";
    // The usage is that of the subcommand reached so far, or the root's when the bad word stands
    // where the subcommand should be. Under "help" it is the usage of help itself.
    expect_errors({
        {{"start", "bl\xFFog"}, with_usage(bad, "fennox start <NAME>")},
        {{"create", "blog", "--title", "caf\xC3"}, with_usage(bad, "fennox create [OPTIONS] <NAME>")},
        {{"domain", "blog", "\xC0\xAE.test"}, with_usage(bad, "fennox domain <NAME> <DOMAIN>")},  // overlong
        {{"start", "\xED\xA0\x80"}, with_usage(bad, "fennox start <NAME>")},                    // a surrogate
        {{"st\xFF"}, with_usage(bad, root)},
        {{"--help", "\xFF"}, with_usage(bad, root)},
        {{"help", "\xFF"}, with_usage(bad, "fennox help [COMMAND]...")},
    });
}

}  // namespace
}  // namespace fennox::cli
