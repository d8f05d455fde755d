// The hosts key and the managed block as fennox reads them too: both programs are held to the same fixture files
// (tests/fixtures/hosts), and to what an add of a key that names its owner does to lines of the older form.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "helper/hosts_actions.hpp"
#include "helper/hosts_block.hpp"
#include "helper/hosts_key.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

const fs::path fixtures = HOSTS_FIXTURES;

// The fixture's lines that are not comments, each split at its tabs.
std::vector<std::vector<std::string>> fixture_rows(const std::string& name) {
    std::istringstream in(test::read_file(fixtures / name));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('#')) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        rows.push_back(std::move(fields));
    }
    return rows;
}

TEST(HostsKey, ReadsBothFormsOfTheFixture) {
    const auto rows = fixture_rows("keys.txt");
    ASSERT_GT(rows.size(), 10u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        SCOPED_TRACE("key '" + row[0] + "'");
        const auto key = parse_hosts_key(row[0]);
        if (row[1] == "-") {
            EXPECT_FALSE(key.has_value());
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->number, row[1]);
        EXPECT_EQ(key->owner, row[2]);
    }
}

TEST(HostsKey, TheBlockOfTheFixtureHoldsItsEntries) {
    std::vector<ManagedHostsEntry> expected;
    for (const auto& row : fixture_rows("mixed.entries")) {
        ASSERT_EQ(row.size(), 4u);
        std::optional<uid_t> account;
        if (row[3] != "-") account = static_cast<uid_t>(std::stoul(row[3]));
        expected.push_back(ManagedHostsEntry{row[0], row[1], row[2], account});
    }
    EXPECT_EQ(parse_hosts_file(test::read_file(fixtures / "mixed.hosts")).entries, expected);
}

const std::string b = "# BEGIN fennox managed block\n";
const std::string e = "# END fennox managed block\n";

// One add or remove on a hosts file and the file afterwards. `refused` is the site id and account of the line
// another account wrote that stops the change, `refused_host` its host name, and `taken` the host name the add
// asked for when the line stops it by naming that host; the file then stays as it was.
struct Change {
    std::string name;
    std::string before;
    uid_t account;
    bool add;
    std::string key;
    std::string hostname;
    std::string after;
    std::optional<std::pair<std::string, uid_t>> refused = std::nullopt;  // the line's site id and account
    std::string refused_host = {};
    std::string taken = {};
};

void check(const std::vector<Change>& changes) {
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path hosts = dir / "hosts";
        test::write_file(hosts, c.before);
        const HostsTarget target{hosts, {}};
        const HelperResponse reply = c.add ? add_hosts_entries(target, c.account, c.key, {c.hostname}, "127.0.0.1", {})
                                           : remove_hosts_entries(target, c.account, c.key, {});
        if (c.refused) {
            ASSERT_FALSE(reply.is_ok());
            EXPECT_EQ(reply.as_error()->code, HelperErrorCode::InvalidArgument);
            const std::string line = "the hosts line of " + c.refused_host + " for site_id " + c.refused->first +
                                     " was written by another account (uid " + std::to_string(c.refused->second) + ")";
            EXPECT_EQ(reply.as_error()->message,
                      c.taken.empty() ? line + "; only that account may replace or remove it"
                                      : "the host name " + c.taken + " is taken: " + line +
                                            ", and only that account may add lines for that name");
            EXPECT_EQ(test::read_file(hosts), c.before);
        } else {
            ASSERT_TRUE(reply.is_ok()) << reply.serialize().value_or("");
            EXPECT_EQ(test::read_file(hosts), c.after);
        }
    }
}

constexpr uid_t me = 1000;
constexpr uid_t other = 1001;
const std::string root_owner = "1@0123456789abcdef";
const std::string user_owner = "1@fedcba9876543210";

// Each fennox data folder keys its lines with its own owner id, so two accounts (or two data folders of one) whose
// sites share a number keep each other's lines. A line of the older form is taken over only by an add for the same
// number and host name; a remove takes away exactly the key it names.
TEST(HostsKey, OwnersKeepEachOthersLinesAndTakeOverOnlyTheirOlderLine) {
    const std::string root = root_owner;
    const std::string user = user_owner;
    check({
        {"another owner's add keeps the first owner's line", b + "127.0.0.1 blog.local # site:" + root + " uid:1000\n" + e,
         me, true, user, "shop.local",
         b + "127.0.0.1 blog.local # site:" + root + " uid:1000\n127.0.0.1 shop.local # site:" + user + " uid:1000\n" + e},
        {"another owner's remove keeps it too",
         b + "127.0.0.1 blog.local # site:" + root + "\n127.0.0.1 shop.local # site:" + user + "\n" + e, me, false, user,
         "", b + "127.0.0.1 blog.local # site:" + root + "\n" + e},
        {"an older line of the same number and name is taken over", b + "127.0.0.1 blog.local # site:1\n" + e, me, true,
         root, "blog.local", b + "127.0.0.1 blog.local # site:" + root + " uid:1000\n" + e},
        {"an older line of the same number for another name stays", b + "127.0.0.1 blog.local # site:1\n" + e, me, true,
         user, "shop.local",
         b + "127.0.0.1 blog.local # site:1\n127.0.0.1 shop.local # site:" + user + " uid:1000\n" + e},
        {"an owner's remove leaves older lines alone", b + "127.0.0.1 blog.local # site:1\n" + e, me, false, root, "",
         b + "127.0.0.1 blog.local # site:1\n" + e},
        {"an older line is still removed by its own key",
         b + "127.0.0.1 blog.local # site:1\n127.0.0.1 blog.local # site:" + root + "\n" + e, me, false, "1", "",
         b + "127.0.0.1 blog.local # site:" + root + "\n" + e},
        {"an older-form add replaces only older lines",
         b + "127.0.0.1 blog.local # site:" + root + "\n127.0.0.1 old.local # site:1\n" + e, me, true, "1", "new.local",
         b + "127.0.0.1 new.local # site:1 uid:1000\n127.0.0.1 blog.local # site:" + root + "\n" + e},
    });
}

// Every line an add writes records the account it acts for, and only that account replaces or removes it, whatever
// key the other presents: the line's own, the older form of its number, or the number with the other's own owner id
// (which takes over older lines of the same name). A line written before accounts were recorded answers to its key,
// as it always did, and then records whoever took it over. Root is an account like any other.
TEST(HostsKey, AnAccountChangesOnlyTheLinesItWroteOrThatRecordNoAccount) {
    const std::string first = "127.0.0.1 blog.local # site:" + root_owner + " uid:1000\n";
    const std::string older = "127.0.0.1 blog.local # site:1 uid:1000\n";
    const std::pair<std::string, uid_t> first_line{root_owner, me};
    const std::pair<std::string, uid_t> older_line{"1", me};
    check({
        {"its own add again changes nothing", b + first + e, me, true, root_owner, "blog.local", b + first + e},
        {"its own remove takes the line", b + first + e, me, false, root_owner, "", ""},
        {"another's remove of the same key is refused", b + first + e, other, false, root_owner, "", "", first_line,
         "blog.local"},
        {"another's add of the same key is refused", b + first + e, other, true, root_owner, "blog.local", "", first_line,
         "blog.local"},
        {"so is one for another name", b + first + e, other, true, root_owner, "mine.local", "", first_line,
         "blog.local"},
        {"root's remove is refused too", b + first + e, 0, false, root_owner, "", "", first_line, "blog.local"},
        {"another's add of the older form of the number is refused", b + older + e, other, true, "1", "blog.local", "",
         older_line, "blog.local"},
        {"another's remove of it too", b + older + e, other, false, "1", "", "", older_line, "blog.local"},
        {"another's own key does not take over a recorded older line of the same name", b + older + e, other, true,
         user_owner, "blog.local", "", older_line, "blog.local"},
        {"one recorded line among the key's lines stops the whole change",
         b + "127.0.0.1 blog.local # site:" + root_owner + "\n127.0.0.1 www.blog.local # site:" + root_owner +
             " uid:1000\n" + e,
         other, false, root_owner, "", "", first_line, "www.blog.local"},
        {"another's own key gets no line for the first account's name", b + first + e, other, true, user_owner,
         "blog.local", "", first_line, "blog.local", "blog.local"},
        {"nor for it in other letter case", b + first + e, other, true, user_owner, "BLOG.Local", "", first_line,
         "blog.local", "BLOG.Local"},
        {"nor for it written in other letter case", b + "127.0.0.1 Blog.LOCAL # site:" + root_owner + " uid:1000\n" + e,
         other, true, user_owner, "blog.local", "", std::pair<std::string, uid_t>{root_owner, me}, "Blog.LOCAL",
         "blog.local"},
        {"nor for it written with a dot at its end", b + "127.0.0.1 blog.local. # site:" + root_owner + " uid:1000\n" + e,
         other, true, user_owner, "blog.local", "", std::pair<std::string, uid_t>{root_owner, me}, "blog.local.",
         "blog.local"},
        {"nor does root's", b + first + e, 0, true, user_owner, "Blog.Local", "", first_line, "blog.local",
         "Blog.Local"},
        {"another's own key beside the first account's line for another name is its own", b + first + e, other, true,
         user_owner, "shop.local",
         b + first + "127.0.0.1 shop.local # site:" + user_owner + " uid:1001\n" + e},
        {"the account's own other site adds the name too", b + first + e, me, true, user_owner, "Blog.Local",
         b + first + "127.0.0.1 Blog.Local # site:" + user_owner + " uid:1000\n" + e},
        {"a line written before accounts were recorded names no account, so the name is no one's",
         b + "127.0.0.1 blog.local # site:" + root_owner + "\n" + e, other, true, user_owner, "blog.local",
         b + "127.0.0.1 blog.local # site:" + root_owner + "\n127.0.0.1 blog.local # site:" + user_owner +
             " uid:1001\n" + e},
        {"a line written before accounts were recorded is taken over by its key",
         b + "127.0.0.1 blog.local # site:" + root_owner + "\n" + e, other, true, root_owner, "blog.local",
         b + "127.0.0.1 blog.local # site:" + root_owner + " uid:1001\n" + e},
        {"and removed by it", b + "127.0.0.1 blog.local # site:" + root_owner + "\n" + e, other, false, root_owner, "",
         ""},
    });
}

}  // namespace
}  // namespace fennox::helper
