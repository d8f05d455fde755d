// The managed block and its keys as fennox reads them, held to the fixture files the helper's tests
// read as well (tests/fixtures/hosts), and the data folder's owner id.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "access/hosts_block.hpp"
#include "access/hosts_owner.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::access::test {
namespace {

const fs::path fixtures = HOSTS_FIXTURES;

// The fixture's lines that are not comments, each split at its tabs.
std::vector<std::vector<std::string>> fixture_rows(const std::string& name) {
    std::istringstream in(read_text(fixtures / name));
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
        if (!key->owner.empty()) {
            EXPECT_EQ(hosts_key(std::stoll(row[1]), key->owner), row[0]);
        }
    }
}

TEST(ManagedHostsLines, TheBlockOfTheFixtureHoldsItsEntries) {
    std::vector<ManagedHostsLine> expected;
    for (const auto& row : fixture_rows("mixed.entries")) {
        ASSERT_EQ(row.size(), 4u);
        std::optional<std::uint32_t> account;
        if (row[3] != "-") account = static_cast<std::uint32_t>(std::stoul(row[3]));
        expected.push_back(ManagedHostsLine{row[0], row[1], row[2], account});
    }
    EXPECT_EQ(managed_hosts_lines(read_text(fixtures / "mixed.hosts")), expected);
}

// Whose line names a domain, in the fixture's block: an owner's own key, a key of the older form
// with the site's number, or the line of someone else; with or without the account recorded after the key.
TEST(SiteHostsEntry, OnlyTheSitesOwnOrOlderLinesCount) {
    const std::string text = read_text(fixtures / "mixed.hosts");
    const std::string root = "0123456789abcdef";
    const std::string user = "fedcba9876543210";
    struct Case {
        std::string domain;
        std::int64_t site;
        std::optional<std::string> owner;
        SiteHostsEntry entry;
    };
    const std::vector<Case> cases{
        {"blog.local", 1, root, SiteHostsEntry::Own},
        {"blog.local", 1, user, SiteHostsEntry::Older},    // the older line of site 1 may be this folder's
        {"blog.local", 1, std::nullopt, SiteHostsEntry::Older},
        {"blog.local", 2, root, SiteHostsEntry::None},
        {"shop.local", 1, root, SiteHostsEntry::None},     // another folder's line
        {"shop.local", 1, user, SiteHostsEntry::Own},
        {"docs.local", 2, root, SiteHostsEntry::Older},
        {"spaced.local", 3, root, SiteHostsEntry::None},   // " 3" is no key of site 3
        {"after.local", 5, std::nullopt, SiteHostsEntry::None},  // outside the block
        {"second.local", 6, root, SiteHostsEntry::Own},
        {"Blog.Local", 1, root, SiteHostsEntry::None},
        // Lines that record the account that wrote them count by their key alone.
        {"rec.local", 7, root, SiteHostsEntry::Own},
        {"rec.local", 7, user, SiteHostsEntry::None},
        {"root.local", 8, root, SiteHostsEntry::Older},
        {"tabbed.local", 9, root, SiteHostsEntry::Own},
        {"notrec.local", 10, root, SiteHostsEntry::None},  // "10 uid:x" is no key of site 10
        {"spacedrec.local", 13, root, SiteHostsEntry::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain + " of site " + std::to_string(c.site) + " owned by " + c.owner.value_or("none"));
        EXPECT_EQ(site_hosts_entry(text, c.domain, c.site, c.owner), c.entry);
    }
}

TEST(HostsOwner, IsDrawnOnceAndKeptInTheDataFolder) {
    TempDir dir;
    EXPECT_EQ(read_hosts_owner(dir.path()), std::nullopt);
    const auto first = ensure_hosts_owner(dir.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(is_hosts_owner(*first));
    EXPECT_EQ(read_text(dir / "hosts-owner"), *first + "\n");
    EXPECT_EQ(read_hosts_owner(dir.path()), *first);
    EXPECT_EQ(ensure_hosts_owner(dir.path()), *first);

    // Another folder draws its own.
    TempDir other;
    EXPECT_NE(ensure_hosts_owner(other.path()), *first);

    // A file that holds no id is reported, never replaced.
    write_text(dir / "hosts-owner", "not an id\n");
    EXPECT_EQ(read_hosts_owner(dir.path()), std::nullopt);
    EXPECT_FALSE(ensure_hosts_owner(dir.path()));
    EXPECT_EQ(read_text(dir / "hosts-owner"), "not an id\n");
}

TEST(HostsOwner, RunsThatDrawAtOnceKeepOneId) {
    TempDir dir;
    std::vector<std::string> ids(8);
    std::vector<std::thread> runs;
    for (auto& id : ids) runs.emplace_back([&] { id = ensure_hosts_owner(dir.path()).value_or("failed"); });
    for (auto& run : runs) run.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_TRUE(is_hosts_owner(ids.front()));
}

}  // namespace
}  // namespace fennox::access::test
