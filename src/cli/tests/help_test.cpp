/*
 * Checks the command lines that end in help or version text instead of a command. Most cases
 * compare the parser's exit, meaning code, output and error text together, with a golden text kept
 * under the subcommand's name. Later tests call the parser directly with a full argument list,
 * program name first, to see how that name shows up in the usage.
 */
#include <gtest/gtest.h>

#include "cli/command_tree.hpp"
#include "command_text.hpp"
#include "support.hpp"

namespace fennox::cli {
namespace {

using test::golden;
using test::joined;
using test::parse;

// The outcome of a command line that must end at parsing.
ParseExit exit_of(const std::vector<std::string>& words) {
    const auto result = parse(words);
    if (result) {
        ADD_FAILURE() << joined(words) << " parsed as " << describe(*result);
        // An empty exit lets the caller's comparison go on; the failure is already recorded.
        return {};
    }
    return result.error();
}

void expect_shown(const std::vector<std::string>& words, const std::string& text) {
    SCOPED_TRACE(joined(words));
    // Text that was asked for goes to standard output with code 0, and nothing goes to the error
    // output.
    EXPECT_EQ(exit_of(words), (ParseExit{0, text, ""}));
}

// Subcommands must be added to this list at their place in the tree, because the comparison is by
// order as well as by name. The two checks at the end tie the command types to the hyphenated or
// plain names used there.
TEST(Help, TheTreeHoldsTheTwentyOneSubcommandsInOrder) {
    const std::vector<std::string_view> expected{"info",   "list",   "create", "start",      "stop",   "delete",
                                                 "php",    "wp",     "db",     "server",     "adminer", "domain",
                                                 "https",  "access", "fix-access", "login",  "blueprints",
                                                 "export", "import", "prune",  "versions"};
    std::vector<std::string_view> names;
    for (const auto& sub : subcommands()) names.push_back(sub.name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(command_name(Command{FixAccess{}}), "fix-access");
    EXPECT_EQ(command_name(Command{Versions{}}), "versions");
}

TEST(Help, RootHelpOnStandardOutput) {
    // In the last case help wins, although an unknown word follows it.
    for (const auto& words : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"-h", "bogus"}}) {
        expect_shown(words, golden("root"));
    }
}

// Goes through the tree itself, so a new subcommand needs a golden text before this passes. The
// three ways of asking must give the same text. "help" is not in the tree and is checked apart.
TEST(Help, EverySubcommandsHelpMatchesItsGoldenText) {
    for (const auto& sub : subcommands()) {
        const std::string name(sub.name);
        const std::string text = golden(name);
        expect_shown({name, "--help"}, text);
        expect_shown({name, "-h"}, text);
        expect_shown({"help", name}, text);
    }
    expect_shown({"help", "help"}, golden("help"));
    expect_shown({"help", "--help"}, golden("help"));
}

// Help wins over mistakes on the same line, whether they stand before it or are only missing
// words: a repeated --yes or a limit of 'x' is not reported.
TEST(Help, HelpIsShownWhereverItStandsBeforeDoubleDash) {
    expect_shown({"create", "--help"}, golden("create"));                    // NAME missing
    expect_shown({"https", "blog", "ON", "--help"}, golden("https"));        // bad possible value
    expect_shown({"versions", "--limit", "x", "php", "-h"}, golden("versions"));
    expect_shown({"prune", "--yes", "--yes", "--help"}, golden("prune"));
    expect_shown({"start", "-hx"}, golden("start"));                         // a short group led by h
    // After "--" it is a value.
    const auto start = parse({"start", "--", "--help"});
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(*start, Command{Start{"--help"}});
}

// The same help text as on request, but with code 2 and on the error output, since no command was
// given. A lone "--" counts as nothing given.
TEST(Help, BareProgramShowsRootHelpAsAnError) {
    EXPECT_EQ(exit_of({}), (ParseExit{2, "", golden("root")}));
    EXPECT_EQ(exit_of({"--"}), (ParseExit{2, "", golden("root")}));
    // Without even a program name.
    const auto none = parse_command_line({});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), (ParseExit{2, "", golden("root")}));
}

// After a subcommand --version is just an unknown option. On the root it ends parsing, so a
// following "start" is ignored.
TEST(Help, VersionOnTheRootOnly) {
    expect_shown({"--version"}, "fennox 0.1.0\n");
    expect_shown({"-V"}, "fennox 0.1.0\n");
    expect_shown({"-V", "start"}, "fennox 0.1.0\n");
    const auto after = exit_of({"start", "blog", "--version"});
    EXPECT_EQ(after.code, 2);
    EXPECT_EQ(after.err,
              "error: unexpected argument '--version' found\n\nUsage: fennox start <NAME>\n\n"
              "For more information, try '--help'.\n");
}

// Only the last part of the path is shown: "/usr/local/bin/fx" and "./fx" both become fx, in the
// root usage and in a subcommand's.
TEST(Help, UsageLinesNameTheProgramAsItWasRun) {
    const std::vector<std::string> help{"/usr/local/bin/fx", "--help"};
    const auto root = parse_command_line(help);
    ASSERT_FALSE(root.has_value());
    EXPECT_NE(root.error().out.find("\nUsage: fx <COMMAND>\n"), std::string::npos) << root.error().out;

    const std::vector<std::string> missing{"./fx", "db", "blog"};
    const auto error = parse_command_line(missing);
    ASSERT_FALSE(error.has_value());
    EXPECT_NE(error.error().err.find("\nUsage: fx db <NAME> <ENGINE> <VERSION>\n"), std::string::npos);

    // The version names the program itself, whatever the file is called.
    const std::vector<std::string> version{"/opt/fx", "-V"};
    EXPECT_EQ(parse_command_line(version).error().out, "fennox 0.1.0\n");

    // An empty argv[0] shows the program's own name; one that is not UTF-8 is shown with U+FFFD.
    const std::vector<std::string> empty{"", "-h"};
    EXPECT_NE(parse_command_line(empty).error().out.find("Usage: fennox <COMMAND>"), std::string::npos);
    // The byte FF is replaced by EF BF BD, the UTF-8 form of U+FFFD, so the printed text stays
    // valid.
    const std::vector<std::string> bad{"/bin/f\xFFx", "-h"};
    EXPECT_NE(parse_command_line(bad).error().out.find("Usage: f\xEF\xBF\xBDx <COMMAND>"), std::string::npos);
}

}  // namespace
}  // namespace fennox::cli
