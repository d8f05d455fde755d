// Folders no stored site accounts for: found by name and by stored path, sized without following a
// link, largest first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "ops/transfer/leftovers.hpp"

namespace fennox::ops {
namespace {

using test_support::write_text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

Site site(std::string name, std::string domain, std::string path = {}) {
    Site s;
    s.name = std::move(name);
    s.domain = std::move(domain);
    s.path = std::move(path);
    return s;
}

class Leftovers : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path sites = dir / "data/sites";
    fs::path certs = dir / "data/ca/sites";

    std::vector<std::string> names(const std::vector<Leftover>& list) {
        std::vector<std::string> out;
        for (const auto& l : list) out.push_back(fs::path(l.path).filename().string() + " " + l.kind + " " + std::to_string(l.size));
        return out;
    }
};

TEST_F(Leftovers, NothingToScan) { EXPECT_THAT(scan_leftovers({}, sites, certs, {}), IsEmpty()); }

TEST_F(Leftovers, FoldersOfNoStoredNamePathOrDomainLargestFirst) {
    write_text(sites / "blog/app/index.php", "12345");          // a stored site
    write_text(sites / "Blog/app/index.php", "1");              // another letter case is another name
    write_text(sites / "moved/app/index.php", "123");           // stored under another name, by its path
    write_text(sites / "failed/app/wp-config.php", std::string(1536, 'x'));
    write_text(sites / "plain-file", "files directly in the root are never listed");
    write_text(certs / "blog.local/cert.pem", "pem");
    write_text(certs / "gone.local/cert.pem", "pemkey");
    fs::create_directories(sites / "empty-a");
    fs::create_directories(sites / "empty-b");
    const std::vector<Site> stored = {site("blog", "blog.local"), site("renamed", "renamed.local", (sites / "moved/").string())};
    auto found = scan_leftovers(stored, sites, certs, {});
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].path, (sites / "failed").string());
    EXPECT_EQ(found[0].size, 1536u);
    EXPECT_EQ(found[1].kind, "certificate");
    EXPECT_EQ(found[1].size, 6u);
    EXPECT_EQ(found[2].path, (sites / "Blog").string());
    // Equal sizes keep the order of discovery: site folders first, each root in listing order.
    EXPECT_EQ(found[3].size, 0u);
    EXPECT_EQ(found[4].size, 0u);
    EXPECT_EQ(found[3].kind, "site");
}

TEST_F(Leftovers, LinksAreNeverFollowed) {
    write_text(dir / "elsewhere/site/db/ibdata1", std::string(100000, 'd'));
    fs::create_directories(sites);
    fs::create_directory_symlink(dir / "elsewhere/site", sites / "linked");
    write_text(sites / "real/app/index.php", "12");
    fs::create_directory_symlink(dir / "elsewhere", sites / "real/app/out");
    fs::create_symlink("index.php", sites / "real/app/same");
    auto found = scan_leftovers({}, sites, certs, {});
    // The linked folder is not a folder of ours; inside a real one, links count their own size.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, (sites / "real").string());
    EXPECT_EQ(found[0].size, 2u + (dir / "elsewhere").string().size() + std::string("index.php").size());
    EXPECT_EQ(dir_size(dir / "missing"), 0u);
}

TEST_F(Leftovers, DatabasesAreUnclaimedOnlyWhenTheStoreIsEmpty) {
    write_text(sites / "blog/db/mysql/user.frm", "u");
    write_text(sites / "half/app/index.php", "<?php");
    write_text(certs / "blog.local/cert.pem", "pem");
    auto found = scan_leftovers({}, sites, certs, {});
    ASSERT_EQ(found.size(), 3u);
    auto unclaimed = unclaimed_databases({}, found);
    ASSERT_EQ(unclaimed.size(), 1u);
    EXPECT_EQ(unclaimed[0]->path, (sites / "blog").string());
    // One stored site is enough to trust the store.
    EXPECT_THAT(unclaimed_databases({site("other", "other.local")}, found), IsEmpty());
}

}  // namespace
}  // namespace fennox::ops
