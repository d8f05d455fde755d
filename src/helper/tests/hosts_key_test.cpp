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
        ASSERT_EQ(row.size(), 3u);
        expected.push_back(ManagedHostsEntry{row[0], row[1], row[2]});
    }
    EXPECT_EQ(parse_hosts_file(test::read_file(fixtures / "mixed.hosts")).entries, expected);
}

// Each fennox data folder keys its lines with its own owner id, so two accounts (or two data folders of one) whose
// sites share a number keep each other's lines. A line of the older form is taken over only by an add for the same
// number and host name; a remove takes away exactly the key it names.
TEST(HostsKey, OwnersKeepEachOthersLinesAndTakeOverOnlyTheirOlderLine) {
    const std::string b = "# BEGIN fennox managed block\n";
    const std::string e = "# END fennox managed block\n";
    const std::string root = "1@0123456789abcdef";
    const std::string user = "1@fedcba9876543210";
    struct Case {
        std::string name;
        std::string before;
        bool add;
        std::string key;
        std::string hostname;
        std::string after;
    };
    const std::vector<Case> cases{
        {"another owner's add keeps the first owner's line", b + "127.0.0.1 blog.local # site:" + root + "\n" + e,
         true, user, "shop.local",
         b + "127.0.0.1 blog.local # site:" + root + "\n127.0.0.1 shop.local # site:" + user + "\n" + e},
        {"another owner's remove keeps it too",
         b + "127.0.0.1 blog.local # site:" + root + "\n127.0.0.1 shop.local # site:" + user + "\n" + e, false, user,
         "", b + "127.0.0.1 blog.local # site:" + root + "\n" + e},
        {"an older line of the same number and name is taken over", b + "127.0.0.1 blog.local # site:1\n" + e, true,
         root, "blog.local", b + "127.0.0.1 blog.local # site:" + root + "\n" + e},
        {"an older line of the same number for another name stays", b + "127.0.0.1 blog.local # site:1\n" + e, true,
         user, "shop.local",
         b + "127.0.0.1 blog.local # site:1\n127.0.0.1 shop.local # site:" + user + "\n" + e},
        {"an owner's remove leaves older lines alone", b + "127.0.0.1 blog.local # site:1\n" + e, false, root, "",
         b + "127.0.0.1 blog.local # site:1\n" + e},
        {"an older line is still removed by its own key",
         b + "127.0.0.1 blog.local # site:1\n127.0.0.1 blog.local # site:" + root + "\n" + e, false, "1", "",
         b + "127.0.0.1 blog.local # site:" + root + "\n" + e},
        {"an older-form add replaces only older lines",
         b + "127.0.0.1 blog.local # site:" + root + "\n127.0.0.1 old.local # site:1\n" + e, true, "1", "new.local",
         b + "127.0.0.1 new.local # site:1\n127.0.0.1 blog.local # site:" + root + "\n" + e},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path hosts = dir / "hosts";
        test::write_file(hosts, c.before);
        const HostsTarget target{hosts, {}};
        const HelperResponse reply = c.add ? add_hosts_entries(target, c.key, {c.hostname}, "127.0.0.1", {})
                                           : remove_hosts_entries(target, c.key, {});
        ASSERT_TRUE(reply.is_ok()) << reply.serialize().value_or("");
        EXPECT_EQ(test::read_file(hosts), c.after);
    }
}

}  // namespace
}  // namespace fennox::helper
