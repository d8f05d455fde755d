// Unpacking zip and tar archives, with hostile entries, and writing a folder into a zip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "runtime/archive.hpp"
#include "runtime/tree_writer.hpp"
#include "support.hpp"

namespace fennox::runtime {
namespace {

using test::Compression;
using test::FixtureEntry;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Uses lstat so that a link is measured itself and not its target. The failure value 0xFFFF lies
// above the 07777 mask, so a path that cannot be read never matches an expected mode.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// The paths are built from the temporary folder, so it must stay declared first. The destination
// is only a name here; creating it is left to the extraction or to the test.
class Extract : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path archive = dir / "archive";
    std::filesystem::path dest = dir / "dest";
};

TEST_F(Extract, ZipStripsTheRootAndKeepsEntriesOutsideIt) {
    // With the prefix removed, "nginx-1.30.2/conf/nginx.conf" lands as "conf/nginx.conf", and the
    // root folder's own entry becomes an empty name that adds nothing. "README" does not start
    // with the prefix and keeps its full name under the default mode.
    test::write_zip(archive, {FixtureEntry::dir("nginx-1.30.2/"), FixtureEntry::file("nginx-1.30.2/conf/nginx.conf", "conf"),
                              FixtureEntry::file("nginx-1.30.2/nginx.exe", "exe"), FixtureEntry::file("README", "top")});
    ASSERT_TRUE(extract_zip(archive, dest, "nginx-1.30.2/"));
    EXPECT_THAT(test::list_tree(dest), ElementsAre("README", "conf", "conf/nginx.conf", "nginx.exe"));
    EXPECT_EQ(test::read_file(dest / "conf/nginx.conf"), "conf");
}

TEST_F(Extract, ZipNamesWithBackslashesAndDuplicates) {
    // Backslashes count as separators, so "d\" turns into "d/" and makes a folder although it was
    // stored as a file. For the repeated name the later entry replaces the earlier one.
    test::write_zip(archive, {FixtureEntry::file("a\\b\\c.txt", "c"), FixtureEntry::file("d\\", ""),
                              FixtureEntry::file("same", "first"), FixtureEntry::file("same", "second")});
    ASSERT_TRUE(extract_zip(archive, dest));
    EXPECT_THAT(test::list_tree(dest), ElementsAre("a", "a/b", "a/b/c.txt", "d", "same"));
    EXPECT_TRUE(std::filesystem::is_directory(dest / "d"));
    EXPECT_EQ(test::read_file(dest / "same"), "second");
}

TEST_F(Extract, ZipLinksBecomePlainFilesHoldingTheirText) {
    test::write_zip(archive, {FixtureEntry::symlink("link", "/etc/passwd"), FixtureEntry::file("link/through", "x")});
    // The second entry cannot pass through a plain file; what matters is that nothing leaves dest.
    (void)extract_zip(archive, dest);
    // Both checks are needed: a real link would make the read below return the contents of the
    // system file, while a plain file returns the stored target text.
    EXPECT_FALSE(std::filesystem::is_symlink(dest / "link"));
    EXPECT_EQ(test::read_file(dest / "link"), "/etc/passwd");
}

TEST_F(Extract, UnsafeNamesStopTheExtractionAndEarlierEntriesStay) {
    // The names cover a ".." part in the middle and alone, and a colon in three positions. The
    // refusal comes when the entry is reached: "first" is already on disk and stays, "last" is
    // never written, and the message quotes the name as the archive has it.
    for (const char* bad : {"a/../b", "..", "C:/x", "x/y:z", ":"}) {
        SCOPED_TRACE(bad);
        TempDir here;
        test::write_zip(here / "a.zip", {FixtureEntry::file("first", "1"), FixtureEntry::file(bad, "bad"), FixtureEntry::file("last", "3")});
        auto result = extract_zip(here / "a.zip", here / "out");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), std::string("unsafe archive path rejected: ") + bad);
        EXPECT_THAT(test::list_tree(here / "out"), ElementsAre("first"));

        // The tar reader must apply the same rule with the same message, so the two formats cannot
        // drift apart.
        test::write_tar(here / "a.tgz", {FixtureEntry::file("first", "1"), FixtureEntry::file(bad, "bad")}, Compression::Gzip);
        auto tar = extract_tar_gz(here / "a.tgz", here / "tout");
        ASSERT_FALSE(tar);
        EXPECT_EQ(tar.error().message(), std::string("unsafe archive path rejected: ") + bad);
        EXPECT_THAT(test::list_tree(here / "tout"), ElementsAre("first"));
    }
}

TEST_F(Extract, AnEmptyArchiveCreatesNothing) {
    // An archive without entries succeeds but does not make the destination, so a caller that
    // needs the folder has to create it.
    test::write_zip(archive, {});
    ASSERT_TRUE(extract_zip(archive, dest));
    test::write_tar(dir / "empty.tar.xz", {}, Compression::Xz);
    ASSERT_TRUE(extract_tar_xz(dir / "empty.tar.xz", dest));
    EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(Extract, BrokenArchivesFail) {
    // The same bytes fail with different kinds: Other from the zip reader and Io from the tar
    // reader. Code that branches on the kind depends on this difference.
    test::write_file(archive, "this is not an archive at all");
    auto zip = extract_zip(archive, dest);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().kind(), RuntimeError::Kind::Other);
    auto tar = extract_tar_gz(archive, dest);
    ASSERT_FALSE(tar);
    EXPECT_EQ(tar.error().kind(), RuntimeError::Kind::Io);
    // A file that does not exist is reported with the system's error text and number, and the test
    // pins the exact wording.
    auto missing = extract_tar_xz(dir / "nope.tar.xz", dest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "io: No such file or directory (os error 2)");

    // A stream cut short fails with Io after the entries before the damage.
    std::string noise(400000, '\0');
    // Unsigned arithmetic wraps, and the top byte of each step gives data that gzip can hardly
    // shrink. Zeros would compress to almost nothing, and the position of the cut would then say
    // little. The fixed start value makes every run use the same bytes.
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    std::string bytes = test::tar_bytes({FixtureEntry::file("a", std::string(1000, 'a')), FixtureEntry::file("b", noise)},
                                        Compression::Gzip);
    // Nearly all of the compressed stream is the noise of "b", so a cut at half its length falls
    // inside that entry, well after "a" has been stored completely.
    test::write_file(dir / "cut.tgz", std::string_view(bytes).substr(0, bytes.size() / 2));
    auto cut = extract_tar_gz(dir / "cut.tgz", dest);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), RuntimeError::Kind::Io);
    EXPECT_EQ(test::read_file(dest / "a"), std::string(1000, 'a'));
}

TEST_F(Extract, TarRestoresFoldersFilesLinksModesAndTimes) {
    for (Compression c : {Compression::Gzip, Compression::Xz}) {
        TempDir here;
        // The archive has no entries for "share" and the folders below it, so the extraction must
        // make those parents itself. The hard link's target is an archive name with the root in
        // front: it has to lose the prefix like any other name, so "mariadb-1/bin/mariadbd" is
        // looked up as "bin/mariadbd".
        test::write_tar(here / "a", {FixtureEntry::dir("mariadb-1/"), FixtureEntry::dir("mariadb-1/bin/", 0750),
                                     FixtureEntry::file("mariadb-1/bin/mariadbd", "server", 0755),
                                     FixtureEntry::symlink("mariadb-1/bin/mysqld", "mariadbd"),
                                     FixtureEntry::hardlink("mariadb-1/bin/mysqld-hard", "mariadb-1/bin/mariadbd"),
                                     FixtureEntry::file("mariadb-1/share/no/folder/entry.txt", "deep", 0600),
                                     FixtureEntry::file("mariadb-1/readonly", "ro", 0444)},
                        c);
        const auto out = here / "out";
        ASSERT_TRUE(c == Compression::Gzip ? extract_tar_gz(here / "a", out, "mariadb-1/") : extract_tar_xz(here / "a", out, "mariadb-1/"));
        EXPECT_THAT(test::list_tree(out), ElementsAre("bin", "bin/mariadbd", "bin/mysqld", "bin/mysqld-hard", "readonly", "share",
                                                      "share/no", "share/no/folder", "share/no/folder/entry.txt"));
        // The folder's own mode must survive the files being written into it, and the file modes
        // must come out exactly as stored whatever the process's umask is.
        EXPECT_EQ(mode_of(out / "bin"), 0750u);
        EXPECT_EQ(mode_of(out / "bin/mariadbd"), 0755u);
        EXPECT_EQ(mode_of(out / "share/no/folder/entry.txt"), 0600u);
        EXPECT_EQ(mode_of(out / "readonly"), 0444u);
        // The text of a symbolic link is relative to the link's folder, so it is kept as stored
        // and gets no prefix treatment.
        EXPECT_EQ(std::filesystem::read_symlink(out / "bin/mysqld"), "mariadbd");
        // Compares file identity and not contents: a copy with the same bytes would fail here.
        EXPECT_TRUE(std::filesystem::equivalent(out / "bin/mysqld-hard", out / "bin/mariadbd"));
        struct stat st;
        ASSERT_EQ(::stat((out / "bin/mariadbd").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1700000000);
        // Creating files in a folder changes its modification time, so the folder's time can be
        // right only if it is applied after its contents are in place.
        ASSERT_EQ(::stat((out / "bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1700000000);
    }
}

// Only the folder asked for: the rest of the archive is never written, hard links into it included.
TEST_F(Extract, ASubtreeAloneIsUnpackedFromTarAndZip) {
    // "one/core.php" lies inside the wanted folder, but its data belongs to "wp-load.php", which
    // is outside and never written. The link therefore has to be dropped quietly, while
    // "one/copy.css", whose target is inside, must be made.
    const std::vector<FixtureEntry> entries = {
        FixtureEntry::file("wordpress/wp-load.php", "core"),
        FixtureEntry::dir("wordpress/wp-content/themes/"),
        FixtureEntry::file("wordpress/wp-content/themes/index.php", "silence"),
        FixtureEntry::file("wordpress/wp-content/themes/one/style.css", "one"),
        FixtureEntry::hardlink("wordpress/wp-content/themes/one/copy.css", "wordpress/wp-content/themes/one/style.css"),
        FixtureEntry::hardlink("wordpress/wp-content/themes/one/core.php", "wordpress/wp-load.php"),
        FixtureEntry::file("wordpress/wp-content/plugins/p.php", "plugin")};
    const std::string_view prefix = "wordpress/wp-content/themes/";
    test::write_tar(dir / "a.tgz", entries, Compression::Gzip);
    // Skip drops names that lack the prefix. In the default mode "wordpress/wp-load.php" would be
    // written under its full name, as "README" is in the zip test above.
    ASSERT_TRUE(extract_tar_gz(dir / "a.tgz", dir / "tar", prefix, OutsidePrefix::Skip));
    EXPECT_THAT(test::list_tree(dir / "tar"), ElementsAre("index.php", "one", "one/copy.css", "one/style.css"));
    EXPECT_EQ(test::read_file(dir / "tar/one/copy.css"), "one");

    std::vector<FixtureEntry> zip_entries;
    // The zip variant runs without the hard links, so its expected tree lacks "one/copy.css".
    for (const auto& e : entries) {
        if (e.type != FixtureEntry::Type::Hardlink) zip_entries.push_back(e);
    }
    test::write_zip(dir / "a.zip", zip_entries);
    ASSERT_TRUE(extract_zip(dir / "a.zip", dir / "zip", prefix, OutsidePrefix::Skip));
    EXPECT_THAT(test::list_tree(dir / "zip"), ElementsAre("index.php", "one", "one/style.css"));
}

TEST_F(Extract, ReplacesExistingFilesAndLinks) {
    std::filesystem::create_directories(dest);
    test::write_file(dest / "file", "old");
    // The old link points at "file". Writing through it would put "plain" into "file", so the
    // check that "file" holds "new" shows that the link itself was replaced.
    std::filesystem::create_symlink("file", dest / "link-now-file");
    test::write_tar(archive, {FixtureEntry::file("file", "new"), FixtureEntry::file("link-now-file", "plain")}, Compression::Gzip);
    ASSERT_TRUE(extract_tar_gz(archive, dest));
    EXPECT_EQ(test::read_file(dest / "file"), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(dest / "link-now-file"));
    EXPECT_EQ(test::read_file(dest / "link-now-file"), "plain");
}

// Hostile archives: whatever they try, the sentinel beside the destination stays as it was and
// nothing appears outside the destination.
// Every case runs with the kernel's resolution beneath the destination and with the stricter walk
// that follows no link at all.
class Hostile : public ::testing::TestWithParam<bool> {
protected:
    TempDir dir;
    std::filesystem::path dest = dir / "dest";
    // Sits directly beside the destination, so "../sentinel" seen from the destination's top names
    // exactly this file.
    std::filesystem::path sentinel = dir / "sentinel";
    bool strict() const { return GetParam(); }

    void SetUp() override {
        // The parameter is inverted here: true means strict, which turns the kernel's help off.
        // The switch is not part of the fixture and would carry over to later tests, so TearDown
        // turns it on again.
        set_beneath_resolution(!strict());
        test::write_file(sentinel, "untouched");
        ::chmod(sentinel.c_str(), 0644);
    }
    void TearDown() override { set_beneath_resolution(true); }
    // Contents and mode alone would miss a hard link made to the sentinel, since that changes
    // neither; it raises the link count above 1. The folder listing then catches new files beside
    // the destination, with "a" allowed because tar() writes its archive there.
    void expect_outside_untouched() {
        EXPECT_EQ(test::read_file(sentinel), "untouched");
        EXPECT_EQ(mode_of(sentinel), 0644u);
        struct stat st;
        ASSERT_EQ(::stat(sentinel.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        std::vector<std::string> top;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        for (const auto& name : top) EXPECT_TRUE(name == "dest" || name == "sentinel" || name == "a") << name;
    }
    // Overwrites the archive on each call but leaves the destination as it is. A second call in
    // one test therefore unpacks over the earlier tree, and tests that loop over cases remove the
    // destination themselves.
    std::expected<void, RuntimeError> tar(const std::vector<FixtureEntry>& entries) {
        test::write_tar(dir / "a", entries, Compression::Xz);
        return extract_tar_xz(dir / "a", dest);
    }
};

TEST_P(Hostile, DotDotNames) {
    auto r = tar({FixtureEntry::file("../sentinel", "owned")});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr("unsafe archive path rejected: ../sentinel"));
    expect_outside_untouched();
}

// An absolute name is not refused; it loses its leading slash. "/t/sentinel" is written as
// "t/sentinel" below the destination, the same path that relative_path() gives.
TEST_P(Hostile, AbsoluteNamesLandInside) {
    const std::string absolute = sentinel.string();
    ASSERT_TRUE(tar({FixtureEntry::file(absolute, "owned")}));
    EXPECT_EQ(test::read_file(dest / sentinel.relative_path()), "owned");
    expect_outside_untouched();
}

TEST_P(Hostile, LinkPointingOutThenAFileThroughIt) {
    // The targets leave by a relative step, by an absolute path, and by way of an existing folder:
    // "sub/../../.." goes from "sub" back to the destination, then to its parent, then one higher.
    for (const std::string& target : {std::string(".."), dir.path().string(), std::string("sub/../../..")}) {
        SCOPED_TRACE(target);
        auto r = tar({FixtureEntry::dir("sub/"), FixtureEntry::symlink("escape", target), FixtureEntry::file("escape/sentinel", "owned")});
        ASSERT_FALSE(r);
        // The error names the link and not "escape/sentinel", so the link is already refused
        // before the file that would use it.
        EXPECT_EQ(r.error().message(), "unsafe archive path rejected: escape");
        EXPECT_FALSE(std::filesystem::is_symlink(dest / "escape"));
        expect_outside_untouched();
        // Gives the next target a fresh start, without the "sub" folder left by this round.
        std::filesystem::remove_all(dest);
    }
}

TEST_P(Hostile, ALinkLeftByAnEarlierExtractionIsNeverFollowedOut) {
    std::filesystem::create_directories(dest);
    // The test makes this link directly, so no check on archive links ever sees it. Only the walk
    // to the file's parent folder can refuse it, which is why the error names "up/sentinel".
    std::filesystem::create_directory_symlink("..", dest / "up");
    auto r = tar({FixtureEntry::file("up/sentinel", "owned")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsafe archive path rejected: up/sentinel");
    // The target of a hard link is looked up under the same rule as a name being written;
    // otherwise "stolen" would become a second name for the sentinel.
    auto h = tar({FixtureEntry::file("inside", "x"), FixtureEntry::hardlink("stolen", "up/sentinel")});
    ASSERT_FALSE(h);
    EXPECT_FALSE(std::filesystem::exists(dest / "stolen"));
    expect_outside_untouched();
}

// The order matters. "b" comes first, when "a" does not exist yet and its text "a/.." seems to
// stay inside. Once "a" points to the destination itself, the same text names the parent, so "b"
// has to be judged again after it was accepted.
TEST_P(Hostile, LinksThatOnlyLeadOutTogether) {
    // Each link reads as inside on its own; together "b" leads to the parent of dest.
    auto r = tar({FixtureEntry::symlink("b", "a/.."), FixtureEntry::symlink("a", ".")});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr("unsafe archive path rejected: b"));
    EXPECT_FALSE(std::filesystem::exists(dest / "b"));
    expect_outside_untouched();
}

TEST_P(Hostile, ALinkIsJudgedWhereItLandsNotByItsName) {
    // "a" is the destination itself, so "a/c" lands beside "a", where "../sentinel" leads out.
    struct Case {
        // Each case names the entry that must be refused, which is the one the error message has
        // to quote.
        const char* what;
        std::vector<FixtureEntry> entries;
        const char* refused;
    };
    // By its name "a/c", the target "../sentinel" would mean a file in the destination. Because
    // "a" is the destination, the link lands one level higher and the same target means the
    // sentinel. The second case brings in that text through a hard link to "d/l", which is
    // harmless in its own place.
    const std::vector<Case> cases = {
        {"symbolic link", {FixtureEntry::symlink("a", "."), FixtureEntry::symlink("a/c", "../sentinel")}, "a/c"},
        {"hard link to an inside link",
         {FixtureEntry::symlink("a", "."), FixtureEntry::dir("d/"), FixtureEntry::symlink("d/l", "../sentinel"),
          FixtureEntry::hardlink("a/c", "d/l")},
         "a/c"},
        // Once "nothing" is made, "c" leads through "a" and out.
        {"target through a folder that is not there yet",
         {FixtureEntry::symlink("a", "."), FixtureEntry::symlink("c", "nothing/../a/../sentinel")},
         "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = tar(c.entries);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), std::string("unsafe archive path rejected: ") + c.refused);
        // "a/c" would land as "c" at the top of the destination, so this one path covers all three
        // cases.
        EXPECT_FALSE(std::filesystem::is_symlink(dest / "c"));
        // Looks at the whole tree, so a link that leads out under another name is found too.
        EXPECT_THAT(test::escaping_links(dest), IsEmpty());
        expect_outside_untouched();
        std::filesystem::remove_all(dest);
    }
}

TEST_P(Hostile, AFailedExtractionLeavesNoLinkBehind) {
    // "b" stays inside until "c" is written; the extraction then stops at "../x", before any final check.
    auto r = tar({FixtureEntry::file("kept", "k"), FixtureEntry::symlink("b", "c/.."), FixtureEntry::symlink("c", "."),
                  FixtureEntry::file("../x", "x")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsafe archive path rejected: ../x");
    // Both links are gone, even "c", which by itself never leaves the destination, while the plain
    // file written before the failure remains.
    EXPECT_THAT(test::list_tree(dest), ElementsAre("kept"));
    expect_outside_untouched();
}

// The refusal quotes the link's own name, not its target. The link count in the shared check is
// what would reveal a second name for the sentinel.
TEST_P(Hostile, HardLinkToAFileOutside) {
    auto r = tar({FixtureEntry::hardlink("stolen", "../sentinel")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsafe archive path rejected: stolen");
    expect_outside_untouched();
}

// A hard link to a symbolic link shares its text but is read from another folder, so a target
// accepted for one place has to be checked again for the new one.
TEST_P(Hostile, HardLinkToALinkThatOnlyStaysInsideWhereItIs) {
    // "a/up" leads to dest/sentinel; the same link text one folder higher leads to the sentinel outside.
    auto r = tar({FixtureEntry::dir("a/"), FixtureEntry::symlink("a/up", "../sentinel"), FixtureEntry::hardlink("up", "a/up")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsafe archive path rejected: up");
    EXPECT_FALSE(std::filesystem::is_symlink(dest / "up"));
    expect_outside_untouched();
}

TEST_P(Hostile, SpecialBitsAndDevicesAreDropped) {
    // Special bits, the device and the pipe are left out without an error, so the call succeeds.
    // The set-id and sticky bits are cut off and the rest is kept: 04755 becomes 0755 and 01777
    // becomes 0777.
    ASSERT_TRUE(tar({FixtureEntry::file("suid", "x", 04755), FixtureEntry::file("sgid", "x", 02755),
                     FixtureEntry::dir("sticky/", 01777), {FixtureEntry::Type::CharDevice, "null-device", {}, 0666, {}, 0},
                     {FixtureEntry::Type::Fifo, "pipe", {}, 0644, {}, 0}}));
    EXPECT_EQ(mode_of(dest / "suid"), 0755u);
    EXPECT_EQ(mode_of(dest / "sgid"), 0755u);
    EXPECT_EQ(mode_of(dest / "sticky"), 0777u);
    EXPECT_FALSE(std::filesystem::exists(dest / "null-device"));
    EXPECT_FALSE(std::filesystem::exists(dest / "pipe"));
    expect_outside_untouched();
}

TEST_P(Hostile, InsideLinksStillWork) {
    // "real/up" is read from inside "real", so "../real" leads back to that same folder.
    // "alias/file" can be written only by passing through a link.
    auto r = tar({FixtureEntry::dir("real/"), FixtureEntry::symlink("real/up", "../real"), FixtureEntry::symlink("alias", "real"),
                  FixtureEntry::file("alias/file", "via link")});
    if (strict()) {
        // Without the kernel's help no link is followed, not even one that stays inside; the failed
        // extraction takes its links with it.
        ASSERT_FALSE(r);
        // The refusal names the file and not "alias": in strict mode too a link that stays inside
        // may be created, and only walking through it is refused.
        EXPECT_EQ(r.error().message(), "unsafe archive path rejected: alias/file");
        EXPECT_THAT(test::list_tree(dest), ElementsAre("real"));
    } else {
        ASSERT_TRUE(r);
        EXPECT_EQ(std::filesystem::read_symlink(dest / "real/up"), "../real");
        // The file is read by its real path, which proves that it went through "alias" into "real"
        // and did not replace the link with a folder.
        EXPECT_EQ(test::read_file(dest / "real/file"), "via link");
    }
    expect_outside_untouched();
}

// Each Hostile test runs once per value, and the suffix in its name shows which way of resolving
// paths failed.
INSTANTIATE_TEST_SUITE_P(Resolution, Hostile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "NoLinksFollowed" : "Beneath"; });

// zip_dir

std::vector<std::pair<std::string, time_t>> zip_listing(const std::filesystem::path& zip) {
    // Reads the zip with libarchive directly and not with extract_zip, so errors shared by the
    // project's own writer and reader cannot cancel out.
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // recorded here and the listing comes back empty.
    EXPECT_EQ(archive_read_open_filename(a, zip.c_str(), 65536), ARCHIVE_OK);
    std::vector<std::pair<std::string, time_t>> out;
    struct archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) out.emplace_back(archive_entry_pathname(e), archive_entry_mtime(e));
    // Frees the names the entries pointed to. The listing stays valid because each name was copied
    // into a std::string.
    archive_read_free(a);
    return out;
}

TEST_F(Extract, ZipDirRoundTripsAFolder) {
    const auto src = dir / "site";
    test::write_file(src / "wp-config.php", "<?php");
    test::write_file(src / "app/index.php", std::string(100000, 'i'));
    // An empty folder holds no file that would imply it, so it survives only if it gets an entry
    // of its own, "empty/".
    std::filesystem::create_directories(src / "empty");
    const auto zip = dir / "out/deeper/export.zip";  // parents are created
    ASSERT_TRUE(zip_dir(src, zip));
    auto listing = zip_listing(zip);
    std::vector<std::string> names;
    for (const auto& [name, time] : listing) names.push_back(name);
    // Only the set of names is fixed here, so they are sorted first. The one order that matters is
    // checked on the unsorted listing below.
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("app/", "app/index.php", "empty/", "wp-config.php"));
    // All entries carry one common time, whatever the times of the files on disk.
    for (const auto& [name, time] : listing) EXPECT_EQ(time, listing.front().second);
    // A folder's entry comes before its contents.
    auto pos = [&](const std::string& n) {
        // Gives the index in archive order, or the size of the listing when the name is absent.
        return std::find_if(listing.begin(), listing.end(), [&](auto& p) { return p.first == n; }) - listing.begin();
    };
    EXPECT_LT(pos("app/"), pos("app/index.php"));

    ASSERT_TRUE(extract_zip(zip, dir / "back"));
    EXPECT_EQ(test::snapshot(dir / "back"), test::snapshot(src));
}

TEST_F(Extract, ZipDirArchiveIsPrivateFromTheStart) {
    // A site's export holds its configuration and database: only the owner may read it, even when it
    // replaces an older, readable file.
    test::write_file(dir / "site/wp-config.php", "<?php define('DB_PASSWORD', 'secret');");
    // One archive is new and the other replaces a file with mode 0644, which must not pass its
    // mode on to the export.
    ASSERT_TRUE(zip_dir(dir / "site", dir / "new.zip"));
    EXPECT_EQ(mode_of(dir / "new.zip"), 0600u);
    test::write_file(dir / "old.zip", "older export");
    ::chmod((dir / "old.zip").c_str(), 0644);
    ASSERT_TRUE(zip_dir(dir / "site", dir / "old.zip"));
    EXPECT_EQ(mode_of(dir / "old.zip"), 0600u);
}

TEST_F(Extract, ZipDirOfAnEmptyFolderIsAValidEmptyArchive) {
    std::filesystem::create_directories(dir / "empty");
    ASSERT_TRUE(zip_dir(dir / "empty", dir / "e.zip"));
    // The listing helper also expects the file to open as a zip, so a file of zero entries must
    // still have a valid structure.
    EXPECT_THAT(zip_listing(dir / "e.zip"), IsEmpty());
    ASSERT_TRUE(extract_zip(dir / "e.zip", dir / "back"));
}

TEST_F(Extract, ZipDirNeverLoopsNorReachesOutNorReadsItself) {
    const auto src = dir / "site";
    test::write_file(src / "a/file", "data");
    test::write_file(dir / "secret", "outside");
    std::filesystem::create_directory_symlink("..", src / "a/loop");      // back to a folder being walked
    std::filesystem::create_directory_symlink(dir.path(), src / "out");   // out of the folder
    std::filesystem::create_symlink(dir / "secret", src / "secret-link"); // a file outside
    std::filesystem::create_symlink("a/file", src / "inside-link");       // a file inside
    // The archive is written into the folder being packed, so the walk meets its own output and
    // must leave it out.
    ASSERT_TRUE(zip_dir(src, src / "export.zip"));
    std::vector<std::string> names;
    for (const auto& [name, time] : zip_listing(src / "export.zip")) names.push_back(name);
    std::sort(names.begin(), names.end());
    // The link to an inside file appears under its own name without a trailing slash, so it is
    // stored as a file entry. The links that lead to a folder or outside have no entry at all.
    EXPECT_THAT(names, ElementsAre("a/", "a/file", "inside-link"));
}

}  // namespace
}  // namespace fennox::runtime
