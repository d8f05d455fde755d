// What the hosts file holds for one site's name: only a line of the site is its entry; another account's line that
// names it holds the name; another site's line of no other account is said as such. And fennox's reading of the
// helper's account rule, held to the helper itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include "access/helper_reply.hpp"
#include "access/hosts_accounts.hpp"
#include "access/site_hosts.hpp"
#include "router/tests/fixture.hpp"
#include "support.hpp"

namespace fennox::access::test {
namespace {

const std::string kBegin = "# BEGIN fennox managed block\n";
const std::string kEnd = "# END fennox managed block\n";
const std::string kOwn = "0123456789abcdef";    // this data folder's owner id
const std::string kOther = "fedcba9876543210";  // another data folder's
constexpr std::uint32_t kAccount = 1000;         // the account fennox runs as

// What a reading found, as keys: the entry, then the key of the line that holds the name for another account
// (with its account), then the key of another site's line; "-" for none.
struct Found {
    SiteHostsEntry entry;
    std::string taken_by;
    std::string other_line;
    friend bool operator==(const Found&, const Found&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Found& f) {
        return out << "{entry " << static_cast<int>(f.entry) << ", taken_by " << f.taken_by << ", other_line "
                   << f.other_line << "}";
    }
};

Found found(const SiteHosts& hosts) {
    auto key = [](const std::optional<ManagedHostsLine>& line) {
        if (!line) return std::string("-");
        return line->key + (line->account ? " uid:" + std::to_string(*line->account) : std::string());
    };
    return Found{hosts.entry, key(hosts.taken_by), key(hosts.other_line)};
}

// The block's lines from the first begin marker to its end marker count, each by its host name (its second word)
// and its key; site 7 of a data folder that has no owner id yet.
TEST(SiteHosts, ALineCountsInsideTheBlockByItsHostNameAndKey) {
    struct Case {
        std::string name, text;
        SiteHostsEntry entry;
    };
    const auto in_block = [](const std::string& line) { return kBegin + line + "\n" + kEnd; };
    const std::vector<Case> cases = {
        {"inside the block", "127.0.0.1 localhost\n" + in_block("127.0.0.1 blog.local # site:7"),
         SiteHostsEntry::Older},
        {"marker with white space around it", "  # BEGIN fennox managed block \t\r\n127.0.0.1 blog.local # site:7\n",
         SiteHostsEntry::Older},
        {"no begin marker, though a line names it", "127.0.0.1 blog.local # site:7\n" + kEnd, SiteHostsEntry::None},
        {"before the begin marker", "127.0.0.1 blog.local # site:7\n" + in_block("127.0.0.1 x.local # site:1"),
         SiteHostsEntry::None},
        {"after the end marker", in_block("127.0.0.1 x.local # site:1") + "127.0.0.1 blog.local # site:7\n",
         SiteHostsEntry::None},
        {"last line without a line end", kBegin + "127.0.0.1 blog.local # site:7", SiteHostsEntry::Older},
        {"CRLF line ends", "127.0.0.1 localhost\r\n# BEGIN fennox managed block\r\n127.0.0.1 blog.local # site:7\r\n",
         SiteHostsEntry::Older},
        {"marker behind a byte-order mark", "\xEF\xBB\xBF" + kBegin + "127.0.0.1 blog.local # site:7\n",
         SiteHostsEntry::None},
        {"marker in other letter case", "# begin fennox managed block\n127.0.0.1 blog.local # site:7\n",
         SiteHostsEntry::None},
        {"a tab between the words", in_block("127.0.0.1\tblog.local # site:7"), SiteHostsEntry::Older},
        {"a no-break space between the words", in_block("127.0.0.1\xC2\xA0" "blog.local # site:7"),
         SiteHostsEntry::Older},
        {"a lone word", in_block("blog.local # site:7"), SiteHostsEntry::None},
        {"the name first", in_block("  blog.local  127.0.0.1 # site:7"), SiteHostsEntry::None},
        {"a longer name that ends in the domain", in_block("127.0.0.1 my-blog.local # site:7"), SiteHostsEntry::None},
        {"a longer name that starts with it", in_block("127.0.0.1 blog.local.test # site:7"), SiteHostsEntry::None},
        {"the site's line in other letter case", in_block("127.0.0.1 Blog.Local # site:7"), SiteHostsEntry::None},
        {"the name in the comment", in_block("127.0.0.1 other.local # blog.local"), SiteHostsEntry::None},
        {"a line made a comment", in_block("#127.0.0.1 blog.local # site:7"), SiteHostsEntry::None},
        {"empty", "", SiteHostsEntry::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(site_hosts(c.text, "blog.local", 7, std::nullopt, kAccount)), (Found{c.entry, "-", "-"}))
            << c.name;
    }
}

// Site 1 named dup.local in this data folder, run by account 1000. Every data folder and every account numbers its
// sites from 1, so only the key with the folder's owner id, or the older key {number} alone, is the site's; a line
// of another site that records another account holds the name for that account.
TEST(SiteHosts, OnlyALineOfTheSiteIsItsEntryAndAnotherAccountsLineHoldsTheName) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        Found found;
    };
    const std::string own = "1@" + kOwn;
    const std::string other = "1@" + kOther;
    const std::vector<Case> cases = {
        {"its own line", {"127.0.0.1 dup.local # site:" + own + " uid:1000"}, {SiteHostsEntry::Own, "-", "-"}},
        {"its own line, no account recorded", {"127.0.0.1 dup.local # site:" + own}, {SiteHostsEntry::Own, "-", "-"}},
        {"its older line", {"127.0.0.1 dup.local # site:1"}, {SiteHostsEntry::Older, "-", "-"}},
        {"its older line, this account's", {"127.0.0.1 dup.local # site:1 uid:1000"},
         {SiteHostsEntry::Older, "-", "-"}},
        {"another account's line", {"127.0.0.1 dup.local # site:" + other + " uid:0"},
         {SiteHostsEntry::None, other + " uid:0", "-"}},
        {"another account's line in capitals, with a final dot", {"127.0.0.1 DUP.Local. # site:" + other + " uid:0"},
         {SiteHostsEntry::None, other + " uid:0", "-"}},
        // The site's keys count whoever wrote the line: an administrator may have run the line printed for it.
        {"its older line, another account's", {"127.0.0.1 dup.local # site:1 uid:0"},
         {SiteHostsEntry::Older, "-", "-"}},
        {"its own line, another account's", {"127.0.0.1 dup.local # site:" + own + " uid:0"},
         {SiteHostsEntry::Own, "-", "-"}},
        {"its own line in capitals, another account's", {"127.0.0.1 DUP.local # site:" + own + " uid:0"},
         {SiteHostsEntry::None, "-", "-"}},
        {"another data folder's line of this account", {"127.0.0.1 dup.local # site:" + other + " uid:1000"},
         {SiteHostsEntry::None, "-", other + " uid:1000"}},
        {"another data folder's line, no account recorded", {"127.0.0.1 dup.local # site:" + other},
         {SiteHostsEntry::None, "-", other}},
        {"another site's older line", {"127.0.0.1 dup.local # site:2"}, {SiteHostsEntry::None, "-", "2"}},
        {"another site's line, then another account's",
         {"127.0.0.1 dup.local # site:2", "127.0.0.1 dup.local # site:" + other + " uid:0"},
         {SiteHostsEntry::None, other + " uid:0", "-"}},
        {"another account's line beside the site's own",
         {"127.0.0.1 dup.local # site:" + own + " uid:1000", "127.0.0.1 dup.local # site:" + other + " uid:0"},
         {SiteHostsEntry::Own, "-", "-"}},
        {"another account's line for another name", {"127.0.0.1 shop.local # site:" + other + " uid:0"},
         {SiteHostsEntry::None, "-", "-"}},
    };
    for (const auto& c : cases) {
        std::string text = "127.0.0.1 localhost\n" + kBegin;
        for (const auto& line : c.lines) text += line + "\n";
        text += kEnd;
        EXPECT_EQ(found(site_hosts(text, "dup.local", 1, kOwn, kAccount)), c.found) << c.name;
    }
    // Without an owner id the folder has no line of its own yet; its older line still counts.
    const std::string text = kBegin + "127.0.0.1 dup.local # site:" + own + " uid:1000\n" + kEnd;
    EXPECT_EQ(found(site_hosts(text, "dup.local", 1, std::nullopt, kAccount)),
              (Found{SiteHostsEntry::None, "-", own + " uid:1000"}));
}

// fennox reads the helper's account rule off the hosts file before it asks, and words the refusal as the helper
// does: each row is run by the helper itself (its build for tests, acting for this process's account) on the same
// file, and refused exactly where fennox says it would be, with the same words.
TEST(AccountRefusal, IsTheHelpersOwnRefusal) {
    const RealHelper helper = real_helper();
    TempDir dir;
    const auto hosts = dir / "hosts";
    ScopedEnv variable(helper.hosts_variable, hosts.string());
    const std::uint32_t me = ::getuid();
    const std::string them = " uid:" + std::to_string(me + 1);
    const std::string mine = " uid:" + std::to_string(me);
    const std::string key = "1@" + kOwn;
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::vector<std::string> change;  // an add-hosts-entry or a remove-hosts-entry
        bool refused;
    };
    const auto add = [](const std::string& k, const std::string& name) {
        return std::vector<std::string>{"add-hosts-entry", "--site-id", k, "--hostname", name, "--ip", "127.0.0.1"};
    };
    const auto remove = [](const std::string& k) {
        return std::vector<std::string>{"remove-hosts-entry", "--site-id", k};
    };
    const std::string other = "127.0.0.1 dup.local # site:1@" + kOther;
    const std::vector<Case> cases = {
        {"a name another account's line holds", {other + them}, add(key, "dup.local"), true},
        {"in other letter case", {other + them}, add(key, "Dup.LOCAL"), true},
        {"with a final dot", {"127.0.0.1 dup.local. # site:1@" + kOther + them}, add(key, "dup.local"), true},
        {"a name this account's other folder holds", {other + mine}, add(key, "dup.local"), false},
        {"a name a line without account holds", {other}, add(key, "dup.local"), false},
        {"another name", {"127.0.0.1 shop.local # site:1@" + kOther + them}, add(key, "dup.local"), false},
        {"the key's own line, another account's", {"127.0.0.1 shop.local # site:" + key + them},
         add(key, "dup.local"), true},
        {"the older line it would take over, another account's", {"127.0.0.1 dup.local # site:1" + them},
         add(key, "dup.local"), true},
        {"an older line of another name, another account's", {"127.0.0.1 shop.local # site:1" + them},
         add(key, "dup.local"), false},
        {"an older key's add beside another account's older line", {"127.0.0.1 shop.local # site:1" + them},
         add("1", "dup.local"), true},
        {"a removal of another account's line", {"127.0.0.1 dup.local # site:" + key + them}, remove(key), true},
        {"a removal of the key beside another account's line for its name",
         {other + them, "127.0.0.1 dup.local # site:" + key + mine}, remove(key), false},
        {"a removal of the older key, another account's", {"127.0.0.1 dup.local # site:1" + them}, remove("1"), true},
        {"a removal of its own line", {"127.0.0.1 dup.local # site:" + key + mine}, remove(key), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "127.0.0.1 localhost\n" + kBegin;
        for (const auto& line : c.lines) text += line + "\n";
        write_text(hosts, text + kEnd);
        const bool is_add = c.change[0] == "add-hosts-entry";
        const std::vector<std::string> names{is_add ? c.change[4] : std::string()};
        const auto refusal =
            account_refusal(managed_hosts_lines(text + kEnd), c.change[2], is_add ? &names : nullptr, me);
        EXPECT_EQ(refusal.has_value(), c.refused);

        std::vector<std::string> argv{helper.program.string()};
        argv.insert(argv.end(), c.change.begin(), c.change.end());
        const auto ran = router::testing::run(argv);
        const auto reply = elevate::read_helper_reply(ran.out);
        ASSERT_TRUE(reply.has_value()) << ran.out << ran.err;
        if (refusal) {
            EXPECT_EQ(*reply, elevate::HelperReply(elevate::ReplyError{elevate::HelperErrorCode::InvalidArgument,
                                                                       account_refusal_message(*refusal)}));
        } else {
            EXPECT_EQ(*reply, elevate::HelperReply(elevate::ReplyOk{})) << ran.out;
        }
    }
}

}  // namespace
}  // namespace fennox::access::test
