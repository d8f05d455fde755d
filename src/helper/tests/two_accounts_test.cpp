// Two ordinary accounts on one machine, each allowed to run the installed helper alone through sudo: neither one's
// runs replace or remove the hosts lines the other's wrote, whatever site id they present. The machine is a private
// copy (see private_system.hpp); sudo is the real one, given a private sudoers entry.
#include <gtest/gtest.h>

#include "helper/process.hpp"
#include "private_system.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

const fs::path sudo_program = "/usr/bin/sudo";
const fs::path setpriv_program = "/usr/bin/setpriv";

constexpr uid_t first = test::nobody;  // 65534
constexpr uid_t second = 1;            // daemon, on every Debian system

const std::string first_owner = "0123456789abcdef";
const std::string second_owner = "fedcba9876543210";
const std::string base = "127.0.0.1 localhost\n";
const std::string B = "# BEGIN fennox managed block\n";
const std::string E = "# END fennox managed block\n";

class TwoAccounts : public test::PrivateSystemTest {
protected:
    void SetUp() override {
        PrivateSystemTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(sudo_program) || !fs::exists(setpriv_program) || !fs::is_directory("/etc/sudoers.d")) {
            GTEST_SKIP() << "sudo or setpriv is not installed";
        }
        // Inside the private copy of /etc only.
        test::write_file("/etc/sudoers.d/fennox-helper-test",
                         "nobody ALL=(root) NOPASSWD: " + test::installed_helper.string() + "\n" +
                             "daemon ALL=(root) NOPASSWD: " + test::installed_helper.string() + "\n",
                         0440);
        test::write_file("/etc/hosts", base);
    }

    // `sudo -n fennox-helper ARGS` as the account would type it.
    static test::ExeRun as(uid_t account, const std::vector<std::string>& args, const test::EnvChanges& env = {}) {
        const std::string id = std::to_string(account);
        std::vector<std::string> argv{"--reuid=" + id, "--regid=" + id, "--clear-groups", sudo_program.string(), "-n",
                                      test::installed_helper.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::spawn_program(setpriv_program, argv, {.env = env, .cwd = fs::path("/")}).wait();
    }

    static std::vector<std::string> add(const std::string& key, const std::string& hostname,
                                        const std::string& ip = "127.0.0.1") {
        return {"add-hosts-entry", "--site-id", key, "--hostname", hostname, "--ip", ip};
    }
    static std::vector<std::string> remove(const std::string& key) { return {"remove-hosts-entry", "--site-id", key}; }

    static std::string ok(const std::string& action) {
        return R"({"status":"ok","action":")" + action + R"(","changed":true,"detail":null})" "\n";
    }

    // The refusal of a change that would take away `hostname`'s line of site id `key`, written by `account`.
    static std::string refused(const std::string& action, const std::string& hostname, const std::string& key,
                               uid_t account) {
        return R"({"status":"error","action":")" + action +
               R"(","code":"invalid_argument","message":"the hosts line of )" + hostname + " for site_id " + key +
               " was written by another account (uid " + std::to_string(account) +
               R"(); only that account may replace or remove it"})" "\n";
    }

    static std::string hosts() { return test::read_file("/etc/hosts"); }
};

TEST_F(TwoAccounts, NeitherChangesTheHostsLinesTheOtherWrote) {
    const std::string key = "3@" + first_owner;
    const std::string first_line = "127.0.0.1 first.local # site:" + key + " uid:65534\n";
    auto r = as(first, add(key, "first.local"));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(hosts(), base + B + first_line + E);

    // The owner id is no secret (anyone reads it in the hosts file), and the site number is the same in every
    // account's first data folder: neither lets the second account take the first one's line.
    struct Attempt {
        std::string name;
        std::vector<std::string> args;
        std::string action;
    };
    const std::vector<Attempt> attempts{
        {"remove with the first account's site id", remove(key), "remove-hosts-entry"},
        {"add with it, to take the line", add(key, "first.local"), "add-hosts-entry"},
        {"add with it, pointing the name elsewhere", add(key, "first.local", "127.0.0.2"), "add-hosts-entry"},
        {"add with it, for a name of its own", add(key, "mine.local"), "add-hosts-entry"},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.name);
        r = as(second, a.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, refused(a.action, "first.local", key, first));
        EXPECT_EQ(hosts(), base + B + first_line + E);
    }

    // A line of the older form (the site's number alone), which an add with an owner id takes over for the same
    // name when the line is the account's own.
    const std::string older_line = "127.0.0.1 old.local # site:5 uid:65534\n";
    r = as(first, add("5", "old.local"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string both = base + B + first_line + older_line + E;
    ASSERT_EQ(hosts(), both);
    for (const auto& args : {add("5", "old.local"), add("5@" + second_owner, "old.local"), remove("5")}) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        r = as(second, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, refused(args[0], "old.local", "5", first));
        EXPECT_EQ(hosts(), both);
    }

    // Its own key gives the second account a line of its own beside the first one's; each account's remove then
    // takes only its own line.
    const std::string second_key = "3@" + second_owner;
    const std::string second_line = "127.0.0.1 second.local # site:" + second_key + " uid:1\n";
    r = as(second, add(second_key, "second.local"));
    ASSERT_EQ(r.out, ok("add-hosts-entry"));
    EXPECT_EQ(hosts(), base + B + first_line + second_line + older_line + E);
    r = as(first, remove(key));
    ASSERT_EQ(r.out, ok("remove-hosts-entry"));
    EXPECT_EQ(hosts(), base + B + second_line + older_line + E);

    // Root acting for itself is an account like the others.
    r = test::run_installed_helper(remove(second_key));
    EXPECT_EQ(r.out, refused("remove-hosts-entry", "second.local", second_key, second));
    EXPECT_EQ(hosts(), base + B + second_line + older_line + E);
}

// A host name belongs to the account whose line names it: no other account gets a line of its own for it, under
// any key, in any letter case, since the resolver answers with the first line naming the host, and the block
// sorts the second account's key (2@...) before the first one's (3@...). The first account keeps adding it.
TEST_F(TwoAccounts, NoAccountGivesAnotherAccountsHostNameALineOfItsOwn) {
    const std::string key = "3@" + first_owner;
    const std::string first_line = "127.0.0.1 blog.local # site:" + key + " uid:65534\n";
    auto r = as(first, add(key, "blog.local"));
    ASSERT_EQ(r.out, ok("add-hosts-entry"));
    const std::string before = base + B + first_line + E;
    ASSERT_EQ(hosts(), before);

    auto taken = [&](const std::string& asked) {
        return R"({"status":"error","action":"add-hosts-entry","code":"invalid_argument","message":"the host name )" +
               asked + " is taken: the hosts line of blog.local for site_id " + key +
               R"( was written by another account (uid 65534), and only that account may add lines for that name"})"
               "\n";
    };
    const std::string second_key = "2@" + second_owner;
    struct Attempt {
        std::string name;
        std::vector<std::string> args;
        std::string reply;
    };
    const std::vector<Attempt> attempts{
        {"the same name", add(second_key, "blog.local", "127.0.0.2"), taken("blog.local")},
        {"the same name, same address", add(second_key, "blog.local"), taken("blog.local")},
        {"in other letter case", add(second_key, "Blog.Local", "127.0.0.2"), taken("Blog.Local")},
        {"in capitals", add(second_key, "BLOG.LOCAL", "127.0.0.2"), taken("BLOG.LOCAL")},
        {"beside a name of its own",
         {"add-hosts-entry", "--site-id", second_key, "--hostname", "mine.local", "--hostname", "blog.LOCAL"},
         taken("blog.LOCAL")},
        // A name with a dot at its end never passes validation, so it cannot stand for the name either.
        {"with a trailing dot", add(second_key, "blog.local.", "127.0.0.2"),
         R"({"status":"error","action":"add-hosts-entry","code":"invalid_argument","message":"invalid hostname label length"})"
         "\n"},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.name);
        r = as(second, a.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, a.reply);
        EXPECT_EQ(hosts(), before);
    }
    // Root acting for itself is an account like the others.
    r = test::run_installed_helper(add("1@" + second_owner, "Blog.Local"));
    EXPECT_EQ(r.out, taken("Blog.Local"));
    EXPECT_EQ(hosts(), before);
    const auto resolved = run_process("/usr/bin/getent", {"hosts", "blog.local"});
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(resolved->out.starts_with("127.0.0.1 ")) << resolved->out;

    // The account itself adds the name again, under the same key or another site's, in any letter case.
    r = as(first, add(key, "blog.local"));
    EXPECT_EQ(r.out, R"({"status":"ok","action":"add-hosts-entry","changed":false,"detail":null})" "\n");
    r = as(first, add("4@" + first_owner, "Blog.Local"));
    EXPECT_EQ(r.out, ok("add-hosts-entry"));
    EXPECT_EQ(hosts(), base + B + first_line + "127.0.0.1 Blog.Local # site:4@" + first_owner + " uid:65534\n" + E);
}

// A line written before the helper recorded accounts keeps answering to its site id, as it always did; whoever
// rewrites it records their account on it, and from then on it is theirs.
TEST_F(TwoAccounts, ALineWrittenBeforeAccountsWereRecordedAnswersToItsSiteId) {
    const std::string key = "4@" + first_owner;
    test::write_file("/etc/hosts", base + B + "127.0.0.1 legacy.local # site:" + key + "\n" + E);
    auto r = as(first, add(key, "legacy.local"));
    ASSERT_EQ(r.out, ok("add-hosts-entry"));
    EXPECT_EQ(hosts(), base + B + "127.0.0.1 legacy.local # site:" + key + " uid:65534\n" + E);
    r = as(second, remove(key));
    EXPECT_EQ(r.out, refused("remove-hosts-entry", "legacy.local", key, first));
}

// A sudo rule that keeps the caller's PKEXEC_UID: the second account names the first one with it, as pkexec would.
// Under sudo only sudo's own SUDO_UID names the caller; a PKEXEC_UID that disputes it leaves the run without a
// user, so it changes no line; one that agrees stands in nobody's way.
TEST_F(TwoAccounts, UnderSudoAPkexecVariableNamesNobody) {
    test::write_file("/etc/sudoers.d/fennox-helper-test-keep", "Defaults env_keep += \"PKEXEC_UID\"\n", 0440);
    const std::string key = "3@" + first_owner;
    const std::string before = base + B + "127.0.0.1 first.local # site:" + key + " uid:65534\n" + E;
    test::write_file("/etc/hosts", before);

    const std::string second_key = "2@" + second_owner;
    struct Attempt {
        std::string name;
        std::vector<std::string> args;
        std::string pkexec_uid;
    };
    const std::vector<Attempt> attempts{
        {"remove the first account's line", remove(key), std::to_string(first)},
        {"take the first account's line", add(key, "first.local", "127.0.0.2"), std::to_string(first)},
        {"write a line recorded as the first account's", add(second_key, "other.local"), std::to_string(first)},
        {"write a line recorded as root's", add(second_key, "other.local"), "0"},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.name);
        const auto r = as(second, a.args, {{"PKEXEC_UID", a.pkexec_uid}});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, R"({"status":"error","action":")" + a.args[0] +
                             R"(","code":"invalid_argument","message":"the invoking user is unknown, so the hosts )"
                             R"(lines cannot be kept as theirs"})" "\n");
        EXPECT_EQ(hosts(), before);
    }

    const auto r = as(second, add(second_key, "other.local"), {{"PKEXEC_UID", std::to_string(second)}});
    EXPECT_EQ(r.out, ok("add-hosts-entry"));
    EXPECT_EQ(hosts(), base + B + "127.0.0.1 other.local # site:" + second_key + " uid:1\n" +
                           "127.0.0.1 first.local # site:" + key + " uid:65534\n" + E);
}

// A run elevated by someone it cannot name (an unreadable SUDO_UID) cannot record whose lines it writes, so it
// writes and removes none.
TEST_F(TwoAccounts, ARunThatCannotTellWhomItRunsForChangesNoLine) {
    const std::string before = base + B + "127.0.0.1 a.local # site:3 uid:65534\n" + E;
    test::write_file("/etc/hosts", before);
    for (const auto& args : {add("4", "b.local"), remove("3")}) {
        SCOPED_TRACE(args[0]);
        const auto r = test::run_installed_helper(args, {.env = {{"SUDO_UID", "12ab"}}});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, R"({"status":"error","action":")" + args[0] +
                             R"(","code":"invalid_argument","message":"the invoking user is unknown, so the hosts )"
                             R"(lines cannot be kept as theirs"})" "\n");
        EXPECT_EQ(hosts(), before);
    }
}

}  // namespace
}  // namespace fennox::helper
