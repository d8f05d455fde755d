// Clearing the paths a server writes by itself, and fennox's own folders below a trusted one.
#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/temp_dir.hpp"
#include "platform/dir_below.hpp"
#include "platform/fd.hpp"
#include "platform/server_paths.hpp"

namespace fennox::platform {
namespace {

namespace fs = std::filesystem;

// The errno value of a refused open; 0 when it opened.
int refusal(const std::expected<UniqueFd, int>& opened) { return opened ? 0 : opened.error(); }

// Each row puts one thing at a fresh path, clears it as one kind of server path, and checks
// whether it is still there. The victims outside those paths must come through all rows unchanged.
TEST(ServerPaths, WhatStandsThereGoesUnlessTheServerMayKeepIt) {
    test_support::TempDir dir;
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    fs::create_directories(dir / "victim-dir");
    std::ofstream(dir / "victim-dir" / "inside") << "keep";

    enum class Stands { Nothing, Link, HardLink, File, Folder };
    struct Row {
        ServerPath kind;
        Stands stands;
        bool stays;
    };
    // Scratch keeps nothing, Folder keeps a real folder, and Kept keeps a file or folder but
    // neither a link nor a file with a second name. With Nothing, clearing must succeed and create
    // nothing.
    const Row rows[] = {
        {ServerPath::Scratch, Stands::Nothing, false}, {ServerPath::Scratch, Stands::Link, false},
        {ServerPath::Scratch, Stands::HardLink, false}, {ServerPath::Scratch, Stands::File, false},
        {ServerPath::Scratch, Stands::Folder, false},  {ServerPath::Folder, Stands::Link, false},
        {ServerPath::Folder, Stands::File, false},     {ServerPath::Folder, Stands::Folder, true},
        {ServerPath::Kept, Stands::Link, false},       {ServerPath::Kept, Stands::HardLink, false},
        {ServerPath::Kept, Stands::File, true},        {ServerPath::Kept, Stands::Folder, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        const fs::path place = dir / ("place" + std::to_string(n++));
        SCOPED_TRACE(place.filename().string());
        switch (row.stands) {
            case Stands::Nothing: break;
            case Stands::Link:
                // For Folder the link leads to a real folder, so a check that followed links would
                // wrongly let it stay.
                fs::create_symlink(row.kind == ServerPath::Folder ? dir / "victim-dir" : victim, place);
                break;
            case Stands::HardLink: fs::create_hard_link(victim, place); break;
            case Stands::File: std::ofstream(place) << "own"; break;
            case Stands::Folder:
                fs::create_directories(place);
                // Removing the folder must delete this link itself, not descend into victim-dir;
                // the last check of the test would notice.
                fs::create_symlink(dir / "victim-dir", place / "link-inside");
                break;
        }
        EXPECT_EQ(clear_server_path(place, row.kind), 0);
        // symlink_status looks at the name itself, so a link left behind counts whatever it leads
        // to.
        EXPECT_EQ(fs::exists(fs::symlink_status(place)), row.stays);
    }
    EXPECT_EQ(read_file(victim).value_or(""), "keep");
    EXPECT_EQ(read_file(dir / "victim-dir" / "inside").value_or(""), "keep");
}

TEST(DirBelow, OwnFoldersAreRealFoldersWhateverStoodThere) {
    test_support::TempDir dir;
    const fs::path root = dir / "site";
    fs::create_directories(root);
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", root / "conf");
    std::ofstream(root / "logs") << "a file in a folder's place";

    // Following the conf link would reach the empty elsewhere folder and fail with ENOENT; ENOTDIR
    // shows that the link itself was refused. These opens come first because make_dir_below
    // replaces what they are refused for.
    EXPECT_EQ(refusal(open_dir_below(root, "conf/nginx")), ENOTDIR);
    EXPECT_EQ(refusal(open_dir_below(root, "logs")), ENOTDIR);
    EXPECT_TRUE(make_dir_below(root, "conf/nginx"));
    EXPECT_TRUE(make_dir_below(root, "logs"));
    for (const char* folder : {"conf", "conf/nginx", "logs"}) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / folder))) << folder;
    }
    // Had the link been followed, nginx would have been created in here.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(open_dir_below(root, "conf/nginx"));
    // The path leads back to root, which exists, but ".." is refused as an argument before that
    // matters.
    EXPECT_EQ(refusal(open_dir_below(root, "../site")), EINVAL);
}

}  // namespace
}  // namespace fennox::platform
