/*
 * Tests the command line at two levels. The CommandLine tests call the parser in-process and
 * inspect the variant it returns, such as a parsed Cli or a ParseFailure. The HelperProgram tests
 * run the built program and compare its exit code, standard output, standard error and the file
 * named by --out. Paths of reply and hosts files lie in a temporary folder, so a test can also
 * check that a file was not created.
 */
#include <gtest/gtest.h>

#include "helper/command_line.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::run_helper_exe;
using test::TempDir;

// The exact bytes on standard output, with the line end that the --out copy goes without.
const std::string parse_failure =
    R"({"status":"error","action":"*","code":"invalid_argument","message":"failed to parse arguments"})"
    "\n";

// Puts the program's name first, as in argv, so the cases below list only the real arguments.
ParseOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "fennox-helper");
    return parse_command_line(args);
}

TEST(CommandLine, ParsesEachSubcommandIntoItsAction) {
    {
        const auto outcome = parse({"add-hosts-entry", "--site-id", "7", "--hostname", "b.local", "--hostname",
                                    "a.local"});
        // `cli` and `add` refer into `outcome`, so it must stay a named local. std::get throws
        // when another alternative is held, which fails the test.
        const auto& cli = std::get<Cli>(outcome);
        const auto& add = std::get<AddHostsEntry>(cli.action);
        EXPECT_EQ(add.site_id, "7");
        // Host names keep the order given: b.local stays before a.local.
        EXPECT_EQ(add.hostnames, (std::vector<std::string>{"b.local", "a.local"}));
        EXPECT_EQ(add.ip, "127.0.0.1");  // the default
        EXPECT_FALSE(cli.out.has_value());
    }
    {
        const auto outcome = parse({"--out", "/r.json", "install-ca", "--cert-path", "c.pem", "--friendly-name", "x"});
        const auto& cli = std::get<Cli>(outcome);
        EXPECT_EQ(cli.out, fs::path("/r.json"));
        EXPECT_EQ(std::get<InstallCa>(cli.action).cert_path, fs::path("c.pem"));
        EXPECT_EQ(action_name(cli.action), "install-ca");
    }
    {
        // --out may also follow the subcommand's options.
        const auto outcome = parse({"allow-port-bind", "--exe", "/n", "--out=/r.json"});
        const auto& cli = std::get<Cli>(outcome);
        EXPECT_EQ(cli.out, fs::path("/r.json"));
        EXPECT_EQ(std::get<AllowPortBind>(cli.action).exe, fs::path("/n"));
    }
    EXPECT_EQ(std::get<UninstallCa>(std::get<Cli>(parse({"uninstall-ca", "--thumbprint", "t"})).action).thumbprint, "t");
    EXPECT_EQ(std::get<RemoveHostsEntry>(std::get<Cli>(parse({"remove-hosts-entry", "--site-id", "3"})).action).site_id,
              "3");
}

TEST(CommandLine, RefusesMalformedCommandLines) {
    // These rows break the grammar, not the rules for values: a site id such as "x" parses and is
    // refused later, in validation, with a message of its own.
    const std::vector<std::vector<std::string>> failures{
        {},
        {"frobnicate"},
        {"add-hosts-entry", "--site-id", "1"},                                            // missing --hostname
        {"add-hosts-entry", "--hostname", "a.local"},                                     // missing --site-id
        {"add-hosts-entry", "--site-id", "1", "--site-id", "2", "--hostname", "a.local"}, // given twice
        {"add-hosts-entry", "--site-id", "1", "--hostname", "a.local", "b.local"},        // one value per --hostname
        {"add-hosts-entry", "--site-id", "1", "--hostname", "a.local", "--ip"},           // option without value
        {"remove-hosts-entry", "--site-id", "1", "--bogus", "x"},
        {"install-ca", "--cert-path", "c.pem"},                                           // friendly name required
        {"uninstall-ca"},
        {"allow-port-bind", "-e", "/n"},                                                  // no short forms
        {"--out", "a", "--out", "b", "remove-hosts-entry", "--site-id", "1"},
        {"remove-hosts-entry", "--site-id", "\xFF"},                                      // text must be Unicode
        {"add-hosts-entry", "--site-id", "1", "--hostname", "a\xC0.local"},
        {"help", "frobnicate"},
    };
    for (const auto& args : failures) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_TRUE(std::holds_alternative<ParseFailure>(parse(args)));
    }
}

// The byte \xFF never occurs in valid UTF-8. It is refused in a --site-id above but accepted in a
// path, because Linux file names are plain bytes.
TEST(CommandLine, PathsNeedNotBeUnicode) {
    const auto outcome = parse({"allow-port-bind", "--exe", "/runtimes/\xFF/nginx"});
    EXPECT_TRUE(std::holds_alternative<Cli>(outcome));
}

TEST(HelperProgram, BareRunPrintsOnlyTheParseFailureReply) {
    const auto run = run_helper_exe({});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, parse_failure);
    EXPECT_EQ(run.err, "");
}

TEST(HelperProgram, HelpAndVersionPrintTextOnlyAndLeaveOutFileAlone) {
    TempDir dir;
    const fs::path out = dir / "reply.json";
    // The last row puts a valid --out before the help request, which is the case that could create
    // the file.
    const std::vector<std::vector<std::string>> requests{
        {"--help"}, {"-h"}, {"help"}, {"help", "install-ca"}, {"--version"}, {"-V"},
        {"add-hosts-entry", "--help"}, {"--out", out.string(), "remove-hosts-entry", "-h"},
    };
    for (const auto& args : requests) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        const auto run = run_helper_exe(args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(run.out.empty());
        // A JSON reply would contain this key, so its absence shows that only text was printed.
        EXPECT_EQ(run.out.find("\"status\""), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(run_helper_exe({"--version"}).out, "fennox-helper 0.1.0\n");
    const auto help = run_helper_exe({"--help"}).out;
    EXPECT_NE(help.find("Fennox privileged helper \u2014 enumerated actions only"), std::string::npos);
    // --out says what it does here: no graphical front end or Windows call starts this program.
    EXPECT_NE(help.find("Also write the JSON response, without a line end, to this file"), std::string::npos) << help;
    EXPECT_NE(help.find("the file must lie in the invoking user's fennox data folder"), std::string::npos) << help;
    EXPECT_EQ(help.find("GUI"), std::string::npos);
    EXPECT_EQ(help.find("ShellExecuteExW"), std::string::npos);
    // `help` alone is the program's help, listing the actions, not the usage of `help` itself.
    EXPECT_EQ(run_helper_exe({"help"}).out, help);
    EXPECT_NE(run_helper_exe({"help", "install-ca"}).out.find("--cert-path"), std::string::npos);
}

TEST(HelperProgram, ParseFailureNeverWritesTheOutFile) {
    TempDir dir;
    const fs::path out = dir / "reply.json";
    // --out is well formed and comes first, but the missing --site-id fails the whole parse, so
    // the path is not acted on.
    const auto run = run_helper_exe({"--out", out.string(), "remove-hosts-entry"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, parse_failure);
    EXPECT_FALSE(fs::exists(out));
}

TEST(HelperProgram, OutFileGetsTheReplyWithoutLineEnd) {
    TempDir dir;
    const fs::path out = dir / "reply.json";
    // Content from before shows that the reply replaces the file instead of being appended to it.
    test::write_file(out, "older and much longer content that must go");
    // No hosts file exists in the folder, so there is nothing to remove: the run succeeds with
    // changed false.
    const auto run = run_helper_exe({"remove-hosts-entry", "--site-id", "1", "--out", out.string()},
                                    {{"FENNOX_TEST_HOSTS_PATH", (dir / "hosts").string()}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, R"({"status":"ok","action":"remove-hosts-entry","changed":false,"detail":null})"
                       "\n");
    // Drops the final newline from standard output; the remaining bytes must be equal.
    EXPECT_EQ(test::read_file(out), run.out.substr(0, run.out.size() - 1));
}

TEST(HelperProgram, UnwritableOutFileChangesNothing) {
    TempDir dir;
    // Two things are wrong here: the folder `missing` does not exist and "nope" is no thumbprint.
    // The expected reply names the thumbprint, so the --out failure neither replaces that reply
    // nor shows on standard error.
    const auto run = run_helper_exe({"--out", (dir / "missing" / "reply.json").string(), "uninstall-ca",
                                     "--thumbprint", "nope"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, R"({"status":"error","action":"uninstall-ca","code":"invalid_argument","message":"thumbprint must be 40 hex characters"})"
                       "\n");
    EXPECT_EQ(run.err, "");
}

// Validation order: the address before the host names, the earlier host name first, the site id last.
TEST(HelperProgram, ValidationAnswersWithTheFirstFailingCheck) {
    TempDir dir;
    const fs::path hosts = dir / "hosts";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"add-hosts-entry", "--site-id", "x", "--hostname", "bad_name.local", "--ip", "10.0.0.1"},
         "IP must be a loopback address"},
        {{"add-hosts-entry", "--site-id", "x", "--hostname", "localhost", "--hostname", "a_b.local"},
         "hostname must have an extension, such as .local or .test"},
        {{"add-hosts-entry", "--site-id", "   ", "--hostname", "a.local"}, "empty site_id"},
        {{"add-hosts-entry", "--site-id", " abc ", "--hostname", "a.local"},
         "site_id must be a decimal number, optionally followed by @ and 16 lowercase hex digits"},
        {{"add-hosts-entry", "--site-id", "1", "--hostname=-a.local"}, "hostname label may not start/end with '-'"},
        {{"add-hosts-entry", "--site-id", "1", "--hostname", "a.local", "--ip", "127.0.0.01"}, "invalid IP address"},
        {{"remove-hosts-entry", "--site-id", ""}, "empty site_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto run = run_helper_exe(c.args, {{"FENNOX_TEST_HOSTS_PATH", hosts.string()}});
        EXPECT_EQ(run.exit_code, 2);
        // The action in the reply is the subcommand itself, the first argument of each case.
        EXPECT_EQ(run.out, R"({"status":"error","action":")" + c.args.front() +
                               R"(","code":"invalid_argument","message":")" + c.message + "\"}\n");
    }
    EXPECT_FALSE(fs::exists(hosts));  // nothing was touched
}

}  // namespace
}  // namespace fennox::helper
