/*
 * Checks how adding and removing a site's host names rewrites the managed block in a hosts file. A
 * table of before and after texts drives the real add and remove calls on a temporary file, with a
 * counter in place of the cache flush, and a second set covers files that must be refused. The
 * remaining tests call the parser, the entry order and the drop step directly, without a file. The
 * rows depend on those three: an expected text shows what was parsed, then dropped, then sorted.
 */
#include <gtest/gtest.h>

#include <optional>

#include "helper/hosts_actions.hpp"
#include "helper/hosts_block.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

// Both markers are std::string and carry their line end, so rows can join them to literals with +
// and get complete lines.
const std::string B = "# BEGIN fennox managed block\n";
const std::string E = "# END fennox managed block\n";

// The account the runs act for, which every line an add writes records.
constexpr uid_t me = 1000;

// Rows fill this by position, so a new or moved field shifts the values of each row in the table.
struct Fixture {
    std::string name;
    std::optional<std::string> before;  // nullopt: no hosts file
    bool add;                           // else remove
    // A removal that names a site without lines, such as "9" in many rows, drops nothing, so the
    // row shows only what reading and writing back does to the text.
    std::string site_id;
    std::vector<std::string> hostnames;
    std::string ip;
    std::optional<std::string> after;   // nullopt: still no file
    // Tells whether the file's text differs afterwards, not whether entries do: turning CRLF into
    // LF counts as a change.
    bool changed;
};

// Some rows hinge on one byte. Site "10" sorts before "9" because '1' is less than '9'. A "# note"
// comment gives site id "", which sorts before "1", so c.local moves above a.local. "# site: 1"
// gives the id " 1" with its space, so removing "1" leaves that line. Lines of other sites stay
// without an account, since only lines an add writes get uid:1000. The literal after \xC2\xA0 is
// split because the 'a' of a.local is a hex digit and would be taken into the escape.
std::vector<Fixture> fixtures() {
    return {
        {"add to a missing file creates only the block", std::nullopt, true, "1", {"a.local"}, "127.0.0.1",
         B + "127.0.0.1 a.local # site:1 uid:1000\n" + E, true},
        {"remove from a missing file writes nothing", std::nullopt, false, "1", {}, "", std::nullopt, false},
        {"CRLF line ends become LF even without entry changes", "127.0.0.1 localhost\r\n::1 localhost\r\n", false,
         "1", {}, "", "127.0.0.1 localhost\n::1 localhost\n", true},
        {"a lone CR inside a line stays", "a\rb\n", false, "1", {}, "", "a\rb\n", false},
        {"a missing final line end is added", "127.0.0.1 localhost", false, "1", {}, "", "127.0.0.1 localhost\n",
         true},
        {"an unchanged file is not rewritten", "x\n" + B + "127.0.0.1 a.local # site:1 uid:1000\n" + E, true, "1",
         {"a.local"}, "127.0.0.1", "x\n" + B + "127.0.0.1 a.local # site:1 uid:1000\n" + E, false},
        {"a line written before accounts were recorded gets the account",
         "x\n" + B + "127.0.0.1 a.local # site:1\n" + E, true, "1", {"a.local"}, "127.0.0.1",
         "x\n" + B + "127.0.0.1 a.local # site:1 uid:1000\n" + E, true},
        {"host names added out of order are sorted", "x\n", true, "3", {"b.local", "a.local"}, "127.0.0.1",
         "x\n" + B + "127.0.0.1 a.local # site:3 uid:1000\n127.0.0.1 b.local # site:3 uid:1000\n" + E, true},
        {"sites sort as bytes", B + "127.0.0.1 n.local # site:9\n" + E, true, "10", {"m.local"}, "127.0.0.1",
         B + "127.0.0.1 m.local # site:10 uid:1000\n127.0.0.1 n.local # site:9\n" + E, true},
        {"a host named twice is written once", "", true, "1", {"a.local", "a.local"}, "::1",
         B + "::1 a.local # site:1 uid:1000\n" + E, true},
        {"duplicate lines in the file collapse", B + "127.0.0.1 b.local # site:2\n127.0.0.1 b.local # site:2\n" + E,
         false, "1", {}, "", B + "127.0.0.1 b.local # site:2\n" + E, true},
        {"an add replaces all earlier lines of the site, other sites keep the same name",
         B + "127.0.0.1 old.local # site:1\n127.0.0.2 a.local # site:1\n127.0.0.1 a.local # site:2\n" + E, true, "1",
         {"a.local"}, "127.0.0.1",
         B + "127.0.0.1 a.local # site:1 uid:1000\n127.0.0.1 a.local # site:2\n" + E, true},
        {"a block in the middle moves to the end",
         "first\n" + B + "127.0.0.1 a.local # site:1\n" + E + "last\n", false, "9", {}, "",
         "first\nlast\n" + B + "127.0.0.1 a.local # site:1\n" + E, true},
        {"two blocks become one at the end",
         "x\n" + B + "127.0.0.1 b.local # site:2\n" + E + "middle\n" + B + "127.0.0.1 a.local # site:1\n" + E +
             "tail\n",
         false, "9", {}, "", "x\nmiddle\ntail\n" + B + "127.0.0.1 a.local # site:1\n127.0.0.1 b.local # site:2\n" + E,
         true},
        {"a stray END outside and a BEGIN inside disappear",
         E + "x\n" + B + B + "127.0.0.1 a.local # site:1\n" + E, false, "9", {}, "",
         "x\n" + B + "127.0.0.1 a.local # site:1\n" + E, true},
        {"blank, comment-only, one-token and comment-less block lines are dropped",
         B + "\n# just a note\nsingle # site:1\n127.0.0.1 a.local\n127.0.0.1 b.local # site:1\n" + E, false, "9", {},
         "", B + "127.0.0.1 b.local # site:1\n" + E, true},
        {"extra tokens are lost, a note gives an empty site id",
         B + "127.0.0.1 a.local extra # site:1\n127.0.0.1 c.local # note\n" + E, false, "9", {}, "",
         B + "127.0.0.1 c.local # site:\n127.0.0.1 a.local # site:1\n" + E, true},
        {"#site: and # site: both name the site; '# site: 1' does not",
         B + "127.0.0.1 a.local #site:1\n127.0.0.1 b.local # site:1\n127.0.0.1 c.local # site: 1\n" + E, false, "1",
         {}, "", B + "127.0.0.1 c.local # site: 1\n" + E, true},
        {"tabs and no-break spaces separate tokens; markers may be padded",
         "  # BEGIN fennox managed block \t\n127.0.0.1\xC2\xA0" "a.local\t# site:1\n\t# END fennox managed block\n",
         false, "9", {}, "", B + "127.0.0.1 a.local # site:1\n" + E, true},
        {"a marker after a byte-order mark is an ordinary line",
         "\xEF\xBB\xBF# BEGIN fennox managed block\n127.0.0.1 a.local # site:1\n", false, "9", {}, "",
         "\xEF\xBB\xBF# BEGIN fennox managed block\n127.0.0.1 a.local # site:1\n", false},
        {"removing the last entries removes the markers", "x\n" + B + "127.0.0.1 a.local # site:1\n" + E, false, "1",
         {}, "", "x\n", true},
    };
}

TEST(ManagedHostsBlock, FixturesMapToTheExpectedFile) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        test::TempDir dir;
        const fs::path hosts = dir / "hosts";
        // Skipping the write keeps a missing file distinct from an empty one; the row with ""
        // starts from a file that exists.
        if (f.before) test::write_file(hosts, *f.before);
        int flushes = 0;
        const DnsFlush flush = [&] { ++flushes; };
        const HostsTarget target{hosts, {}};
        const HelperResponse reply = f.add ? add_hosts_entries(target, me, f.site_id, f.hostnames, f.ip, flush)
                                           : remove_hosts_entries(target, me, f.site_id, flush);
        // An assertion, because the checks below dereference as_ok(), which needs a successful
        // reply. A failure here ends the test, so later rows do not run.
        ASSERT_TRUE(reply.is_ok()) << reply.serialize().value_or("");
        EXPECT_EQ(reply.as_ok()->action, f.add ? "add-hosts-entry" : "remove-hosts-entry");
        EXPECT_EQ(reply.as_ok()->changed, f.changed);
        EXPECT_TRUE(reply.as_ok()->detail.is_null());
        EXPECT_EQ(flushes, f.changed ? 1 : 0);  // the cache is flushed after every write, and only then
        if (f.after) {
            EXPECT_EQ(test::read_file(hosts), *f.after);
        } else {
            // Removing from a missing file must not leave an empty one behind.
            EXPECT_FALSE(fs::exists(hosts));
        }
        EXPECT_FALSE(fs::exists(dir / "hosts.fennox.tmp"));
    }
}

// A begin marker whose end marker is missing (a hand-edited file): what follows it cannot be told apart from the
// block, and a rewrite would drop every later line without "#" and take the others into the block. The file is
// left as it is and the reply says what is wrong with it.
TEST(ManagedHostsBlock, AFileWithABeginMarkerAndNoEndMarkerIsNeverRewritten) {
    // What counts is an end marker after the last begin marker. The second text has a complete
    // block and is still refused for its open one, while the fixture with two begin markers and
    // one end is accepted. The last text shows that a marker without a line end is still
    // recognised.
    const std::vector<std::pair<std::string, std::string>> files{
        {"no end marker at all", "x\n" + B + "127.0.0.1 a.local # site:1 uid:1000\nplain line\n10.0.0.1 y.local # mine\n"},
        {"the second block is open", B + "127.0.0.1 a.local # site:1 uid:1000\n" + E + "middle\n" + B + "last line\n"},
        {"a begin marker inside the block, none closing", B + B + "127.0.0.1 a.local # site:1 uid:1000\nplain\n"},
        {"only the begin marker, without a final line end", "127.0.0.1 localhost\n# BEGIN fennox managed block"},
    };
    for (const auto& [name, text] : files) {
        // Removal is refused as well, even for the last text, which has no line of site 1 to
        // remove.
        for (const bool add : {true, false}) {
            SCOPED_TRACE(name + (add ? " (add)" : " (remove)"));
            test::TempDir dir;
            const fs::path hosts = dir / "hosts";
            test::write_file(hosts, text);
            int flushes = 0;
            const DnsFlush flush = [&] { ++flushes; };
            const HostsTarget target{hosts, {}};
            const HelperResponse reply = add ? add_hosts_entries(target, me, "1", {"a.local"}, "127.0.0.1", flush)
                                             : remove_hosts_entries(target, me, "1", flush);
            ASSERT_FALSE(reply.is_ok());
            EXPECT_EQ(reply.as_error()->code, HelperErrorCode::HostsIo);
            EXPECT_EQ(reply.as_error()->message,
                      "the hosts file was left unchanged: it has the line \"# BEGIN fennox managed block\" with no line "
                      "\"# END fennox managed block\" after it, so the lines that follow cannot be told apart from "
                      "fennox's own; put the end marker after the managed lines or take the begin marker out");
            // The last text has no final line end, which an ordinary run would add, so this
            // comparison also catches a rewrite that only tidies.
            EXPECT_EQ(test::read_file(hosts), text);
            EXPECT_EQ(flushes, 0);
            EXPECT_FALSE(fs::exists(dir / "hosts.fennox.tmp"));
        }
    }
}

TEST(ManagedHostsBlock, ParseKeepsOtherLinesAndReadsEntryFields) {
    const HostsFile file = parse_hosts_file("127.0.0.1 localhost\r\n" + B + "::1  Blog.Local  # site:12\n" + E +
                                            "# comment\n");
    // Lines before and after the block land in one list, in order and without line ends. The
    // block's old position is not kept, which fits the rewrite putting it last.
    EXPECT_EQ(file.other_lines, (std::vector<std::string>{"127.0.0.1 localhost", "# comment"}));
    ASSERT_EQ(file.entries.size(), 1u);
    // The double spaces vanish as separators, but the capitals in the name stay: parsing does not
    // fold case.
    EXPECT_EQ(file.entries[0], (ManagedHostsEntry{"12", "::1", "Blog.Local", std::nullopt}));
    // Account 0 is root and must stay distinct from no account at all.
    EXPECT_EQ(parse_hosts_file(B + "::1 a.local # site:12 uid:0\n" + E).entries,
              (std::vector<ManagedHostsEntry>{{"12", "::1", "a.local", 0}}));
    EXPECT_TRUE(parse_hosts_file("").other_lines.empty());
    // A blank line between others is kept, while the final line end does not add an empty line.
    EXPECT_EQ(parse_hosts_file("a\n\nb\n").other_lines, (std::vector<std::string>{"a", "", "b"}));
}

TEST(ManagedHostsBlock, EntriesOrderBySiteThenAddressThenNameAsBytes) {
    // These entries leave out the account, so only site, address and name decide the order.
    std::vector<ManagedHostsEntry> entries{
        {"2", "127.0.0.1", "a.local"}, {"1", "127.0.0.2", "a.local"}, {"1", "127.0.0.1", "b.local"},
        {"1", "127.0.0.1", "a.local"}, {"1", "127.0.0.1", "\xC3\xA9.local"}, {"", "127.0.0.1", "z.local"},
    };
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries.front().site_id, "");
    EXPECT_EQ(entries[1], (ManagedHostsEntry{"1", "127.0.0.1", "a.local"}));
    EXPECT_EQ(entries[2], (ManagedHostsEntry{"1", "127.0.0.1", "b.local"}));
    // The first byte, 0xC3, is 195 when compared unsigned, above 'b' at 98. Compared as signed
    // char it would be negative and come first.
    EXPECT_EQ(entries[3].hostname, "\xC3\xA9.local");  // high bytes sort after ASCII
    EXPECT_EQ(entries[4].ip, "127.0.0.2");
}

// A record names an account only in plain decimal digits that fit a user id other than (uid_t)-1; anything else
// stays part of the site id, as on a line written before accounts were recorded.
TEST(ManagedHostsBlock, AnAccountRecordIsReadOnlyWhenItNamesAUser) {
    // The two long values sit on either side of the limit: 4294967294 is the largest id accepted,
    // and 4294967295 is (uid_t)-1 for a 32-bit uid_t. The next one does not fit 32 bits, and the
    // rest have a sign, a trailing letter or no digits.
    const struct {
        std::string record;
        std::optional<uid_t> account;
    } cases[] = {
        {"uid:0", 0u},
        {"uid:4294967294", 4294967294u},
        {"uid:4294967295", std::nullopt},
        {"uid:99999999999", std::nullopt},
        {"uid:+5", std::nullopt},
        {"uid:-1", std::nullopt},
        {"uid:5x", std::nullopt},
        {"uid:", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const auto entries = parse_hosts_file(B + "127.0.0.1 a.local # site:12 " + c.record + "\n" + E).entries;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].account, c.account);
        // A rejected record is kept, not discarded: "uid:5x" yields the site id "12 uid:5x". Since
        // dropping compares whole ids, such a line does not belong to site 12.
        EXPECT_EQ(entries[0].site_id, c.account ? "12" : "12 " + c.record);
    }
}

TEST(ManagedHostsBlock, DropMatchesTheSiteIdExactly) {
    // The id " 1" is what a line with "# site: 1" parses to, and "11" would be caught by a prefix
    // match. The two entries of site 1 have different addresses, and both must go.
    std::vector<ManagedHostsEntry> entries{{"1", "a", "x"}, {" 1", "a", "y"}, {"1", "b", "z"}, {"11", "a", "w"}};
    drop_site_lines(entries, SiteLines{"1"});
    ASSERT_EQ(entries.size(), 2u);
    // The survivors keep their relative order, y before w.
    EXPECT_EQ(entries[0].hostname, "y");
    EXPECT_EQ(entries[1].hostname, "w");
}

}  // namespace
}  // namespace fennox::helper
