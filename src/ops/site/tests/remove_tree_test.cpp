/*
 * Checks the path test and the folder removal that deleting a site relies on. The retry tests pass
 * remove_tree a remover that returns an errno value (0 for success) and a sleep that only records
 * its waits, so they run without real delays. The last test leaves both at their defaults and
 * removes a real tree.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/tests/temp_dir.hpp"
#include "ops/site/remove_tree.hpp"

using namespace fennox;
using namespace fennox::ops;
namespace fs = std::filesystem;
using fennox::test_support::TempDir;

namespace {

TEST(PathIsInside, ComparesWholeComponents) {
    struct Case {
        const char* root;
        const char* path;
        bool inside;
    };
    // The root itself is not inside, with or without a trailing slash, nor is a path that leads
    // back to it or above through "." or "..". "/data/sites2" shares the root's characters but not
    // its last component.
    const Case cases[] = {
        {"/data/sites", "/data/sites/blog", true},
        {"/data/sites", "/data/sites/blog/app", true},
        {"/data/sites/", "/data/sites/blog/", true},
        {"/data/sites", "/data/sites", false},
        {"/data/sites", "/data/sites/", false},
        {"/data/sites/", "/data/sites", false},
        {"/data/sites", "/data/sites2", false},
        {"/data/sites", "/data/sites2/blog", false},
        {"/data/sites", "/data", false},
        {"/data/sites", "/data/sites/..", false},
        {"/data/sites", "/data/sites/.", false},
        {"/data/sites", "/other/sites/blog", false},
        {"data/sites", "data/sites/blog", true},
    };
    for (const auto& c : cases) EXPECT_EQ(path_is_inside(c.root, c.path), c.inside) << c.root << " " << c.path;
}

TEST(RemoveTree, RetriesFiveTimesWithGrowingWaitsThenNamesTheLastError) {
    TempDir tmp;
    fs::create_directory(tmp / "held");
    int calls = 0;
    std::vector<long> waits;
    // Tries 1 to 4 return EBUSY and the fifth EACCES, so the message shows which error is kept.
    // Each failed try is followed by a wait 200 ms longer than the one before, the fifth included:
    // five calls, five waits.
    auto result = remove_tree(
        tmp / "held", [&](const fs::path&) { return ++calls < 5 ? EBUSY : EACCES; },
        [&](std::chrono::milliseconds wait) { waits.push_back(wait.count()); });
    ASSERT_FALSE(result);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(waits, (std::vector<long>{200, 400, 600, 800, 1000}));
    EXPECT_EQ(result.error(), AppError::internal("could not remove " + (tmp / "held").string() +
                                                 ": Permission denied (os error 13)"));
}

TEST(RemoveTree, AFailedTryIsFollowedByAnotherAndAMissingPathIsRemoved) {
    TempDir tmp;
    fs::create_directory(tmp / "busy");
    int calls = 0;
    std::vector<long> waits;
    auto sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };
    EXPECT_TRUE(remove_tree(tmp / "busy", [&](const fs::path&) { return ++calls == 1 ? EBUSY : 0; }, sleep));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(waits, std::vector<long>{200});

    calls = 0;
    // The comma counts the call, then returns EIO; a count of 0 proves the remover is not called
    // for a missing path.
    EXPECT_TRUE(remove_tree(tmp / "absent", [&](const fs::path&) { return ++calls, EIO; }, sleep));
    EXPECT_EQ(calls, 0);
}

TEST(RemoveTree, RemovesTheTreeButNothingALinkInsideItPointsAt) {
    TempDir tmp;
    TempDir outside;
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directories(tmp / "site" / "app");
    std::ofstream(tmp / "site" / "app" / "index.php") << "<?php";
    fs::create_directory_symlink(outside.path(), tmp / "site" / "app" / "uploads");
    ASSERT_TRUE(remove_tree(tmp / "site"));
    // symlink_status does not follow links, so even a dangling link left at this path would fail
    // the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "site")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
