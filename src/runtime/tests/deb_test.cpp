// Unpacking Debian packages: the ar container, the data member's compressions, hostile entries, and a
// real package compared with dpkg-deb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures.hpp"
#include "runtime/deb_unpack.hpp"
#include "support.hpp"

namespace fennox::runtime::debbundle {
namespace {

using test::ArMember;
using test::Compression;
using test::FixtureEntry;
using test::TempDir;
using ::testing::ElementsAre;

// Each test gets its own temporary folder. The destination is a subfolder of it, which leaves room
// beside it for files that an unpack must not touch.
class Deb : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path pkg = dir / "pkg.deb";
    std::filesystem::path dest = dir / "root";

    // Overwrites the same package file on each call but leaves the destination alone, so a second
    // call unpacks on top of the first one's files. Tests that need a clean start remove the
    // destination themselves.
    std::expected<void, RuntimeError> unpack(std::string_view bytes) {
        test::write_file(pkg, bytes);
        return unpack_deb(pkg, dest);
    }
    // The whole message expected when no data member is found; it starts with the package's path.
    std::string no_member() const { return pkg.string() + ": no data.tar member"; }
};

const std::vector<FixtureEntry> php_tree = {FixtureEntry::dir("./"), FixtureEntry::dir("./usr/"), FixtureEntry::dir("./usr/bin/"),
                                            FixtureEntry::file("./usr/bin/php7.4", "php binary", 0755)};

TEST_F(Deb, UnpacksEachDataCompression) {
    for (Compression c : {Compression::Xz, Compression::Gzip, Compression::Zstd}) {
        // Without this, files from the previous compression could make a failed round look right.
        std::filesystem::remove_all(dest);
        ASSERT_TRUE(unpack(test::deb_bytes(php_tree, c)));
        EXPECT_THAT(test::list_tree(dest), ElementsAre("usr", "usr/bin", "usr/bin/php7.4"));
        EXPECT_EQ(test::read_file(dest / "usr/bin/php7.4"), "php binary");
    }
}

TEST_F(Deb, FilesThatAreNoPackage) {
    // The 8-byte magic plus 59 spaces makes 67 bytes, one short of the 68 that the magic and a
    // single 60-byte member header need.
    std::string short_file = "!<arch>\n" + std::string(59, ' ');
    ASSERT_EQ(short_file.size(), 67u);
    // A cut header, a foreign format and an empty file all end in the same message: none of them
    // is reported as a read error.
    for (const std::string& bytes : {short_file, std::string("PK\x03\x04 a zip file, not a package .................................................."),
                                     std::string("")}) {
        auto r = unpack(bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), no_member());
    }
    // A package that cannot be opened is different: it gives an Io error, not the message about a
    // missing member.
    auto missing = unpack_deb(dir / "absent.deb", dest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), RuntimeError::Kind::Io);
}

TEST_F(Deb, FindsTheDataMemberAfterAnOddSizedMember) {
    const std::string data = test::tar_bytes(php_tree, Compression::Xz);
    // Members of an ar file start at even offsets, so the three bytes of "odd" are followed by one
    // byte of padding. A reader that skips only the stated size would look for the next header one
    // byte too early and miss the data member.
    ASSERT_TRUE(unpack(test::ar_bytes({{"debian-binary", "2.0\n", {}}, {"control.tar.xz", "odd", {}}, {"data.tar.xz", data, {}}})));
    EXPECT_TRUE(std::filesystem::exists(dest / "usr/bin/php7.4"));
}

TEST_F(Deb, SizeFields) {
    const std::string data = test::tar_bytes(php_tree, Compression::Gzip);
    // The third value of a member replaces the text of its size field. Both spellings mean 3, the
    // true length of "abc", so the search goes on to the data member behind it.
    for (const char* field : {"+3", "3   "}) {
        std::filesystem::remove_all(dest);
        ASSERT_TRUE(unpack(test::ar_bytes({{"control.tar.gz", "abc", field}, {"data.tar.gz", data, {}}}))) << field;
        EXPECT_TRUE(std::filesystem::exists(dest / "usr/bin/php7.4"));
    }
    // A size that cannot be read ends the search, even though a sound data member follows: without
    // the size there is no telling where the next header begins. "12a4" must not be taken as 12.
    for (const char* field : {"-1", "12a4", "          ", "+", "99999999999999999999"}) {
        auto r = unpack(test::ar_bytes({{"control.tar.gz", "abc", field}, {"data.tar.gz", data, {}}}));
        ASSERT_FALSE(r) << field;
        EXPECT_EQ(r.error().message(), no_member()) << field;
    }
}

TEST_F(Deb, UnsupportedDataCompressions) {
    // The start "data.tar" is enough to pick the member; only then is its ending judged. That is
    // why these give their own message and not the one for a missing member. A plain uncompressed
    // "data.tar" is refused as well, and a trailing slash is not trimmed from the name.
    for (const char* name : {"data.tar.bz2", "data.tar", "data.tar.xz/", "data.tar.lzma"}) {
        auto r = unpack(test::ar_bytes({{"debian-binary", "2.0\n", {}}, {name, "whatever", {}}}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), pkg.string() + ": unsupported data compression '" + name + "'");
    }
}

TEST_F(Deb, TheFirstDataMemberWinsAndAnOverlongMemberEndsTheSearch) {
    // The two archives hold different files, so the listing shows which of them was unpacked.
    const std::string first = test::tar_bytes({FixtureEntry::file("./first", "1")}, Compression::Gzip);
    const std::string second = test::tar_bytes({FixtureEntry::file("./second", "2")}, Compression::Xz);
    ASSERT_TRUE(unpack(test::ar_bytes({{"data.tar.gz", first, {}}, {"data.tar.xz", second, {}}})));
    EXPECT_THAT(test::list_tree(dest), ElementsAre("first"));

    // The control member claims more bytes than the file has; the data member after it is not found.
    auto r = unpack(test::ar_bytes({{"control.tar.gz", "abc", "100000"}, {"data.tar.xz", second, {}}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), no_member());
}

// A path that climbs out of the destination ends the whole unpack with an error.
// "./usr/../../etc/x" goes down one level and up two. Nothing is rolled back: the entry before it
// stays on disk, and the one after it is never reached.
TEST_F(Deb, AnUnsafeEntryStopsAndEarlierEntriesStay) {
    auto r = unpack(test::deb_bytes({FixtureEntry::file("./usr/first", "1"), FixtureEntry::file("./usr/../../etc/x", "bad"),
                                     FixtureEntry::file("./usr/last", "3")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsafe path in " + pkg.string() + ": ./usr/../../etc/x");
    EXPECT_THAT(test::list_tree(dest), ElementsAre("usr", "usr/first"));
}

TEST_F(Deb, EntriesThatCannotBeWrittenArePassedOver) {
    test::write_file(dir / "sentinel", "untouched");
    std::filesystem::create_directories(dest);
    // The link points from the destination to its parent, where the sentinel lies, so writing to
    // "up/sentinel" through it would overwrite that file.
    std::filesystem::create_directory_symlink("..", dest / "up");  // left by an earlier package
    // In contrast to an unsafe path, these entries are skipped and the unpack still succeeds. The
    // link "out" sits two folders deep, so three steps up from it land beside the destination,
    // right at the sentinel. The last two entries show that good files and links after the skipped
    // ones are still written.
    ASSERT_TRUE(unpack(test::deb_bytes({
        FixtureEntry::hardlink("./usr/lib/hard", "./usr/lib/missing"),   // its source is missing
        FixtureEntry::symlink("./usr/lib/out", "../../../sentinel"),      // leads out
        FixtureEntry::symlink("./usr/lib/abs", "/etc/passwd"),             // absolute
        FixtureEntry::file("./up/sentinel", "owned"),                     // through a link that leads out
        FixtureEntry::hardlink("./usr/lib/stolen", "./up/sentinel"),      // a hard link to outside
        FixtureEntry::file("./usr/lib/libok.so.1", "ok"),
        FixtureEntry::symlink("./usr/lib/libok.so", "libok.so.1"),
    })));
    EXPECT_EQ(test::read_file(dir / "sentinel"), "untouched");
    // Every link of the folder is followed again at the end: the earlier package's link goes too.
    EXPECT_THAT(test::list_tree(dest), ElementsAre("usr", "usr/lib", "usr/lib/libok.so", "usr/lib/libok.so.1"));
}

// The text of a link is not enough to judge it. "d/l" with the target "../sentinel" stays inside
// and is kept, though nothing exists there. The same target in "a/c" leads out, because "a" is the
// destination itself and the link would really sit one level higher.
TEST_F(Deb, LinksAreJudgedWhereTheyLandAlsoAcrossPackages) {
    test::write_file(dir / "sentinel", "untouched");
    // "a" is the destination itself: "a/c" and the hard link "a/h" would land beside it, leading out.
    ASSERT_TRUE(unpack(test::deb_bytes({FixtureEntry::symlink("./a", "."), FixtureEntry::symlink("./a/c", "../sentinel"),
                                        FixtureEntry::dir("./d/"), FixtureEntry::symlink("./d/l", "../sentinel"),
                                        FixtureEntry::hardlink("./a/h", "./d/l")})));
    // Each package on its own stays inside; the second one makes the first one's link lead out.
    ASSERT_TRUE(unpack(test::deb_bytes({FixtureEntry::symlink("./b", "x/..")})));
    // While "x" is missing, "x/.." stays inside. Once "x" points to the destination itself, "x/.."
    // is the folder above it. Links from earlier packages must therefore be judged again after
    // each unpack: "b" goes, "x" stays.
    ASSERT_TRUE(unpack(test::deb_bytes({FixtureEntry::symlink("./x", ".")})));
    EXPECT_THAT(test::escaping_links(dest), ::testing::IsEmpty());
    EXPECT_THAT(test::list_tree(dest), ElementsAre("a", "d", "d/l", "x"));
    EXPECT_EQ(test::read_file(dir / "sentinel"), "untouched");
}

TEST_F(Deb, AFailedUnpackLeavesNoLinkBehind) {
    // "c" alone points inside, but together with it "b" leads out. The last entry then makes the
    // unpack fail. The listing expects neither link afterwards, not even the harmless "c", while
    // the plain file stays.
    auto r = unpack(test::deb_bytes({FixtureEntry::file("./kept", "k"), FixtureEntry::symlink("./b", "c/.."),
                                     FixtureEntry::symlink("./c", "."), FixtureEntry::file("./../x", "x")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsafe path in " + pkg.string() + ": ./../x");
    EXPECT_THAT(test::list_tree(dest), ElementsAre("kept"));
}

TEST_F(Deb, ACutStreamFailsWithIoAfterTheEntriesBeforeIt) {
    std::string noise(300000, '\0');
    std::uint32_t x = 7;
    // Pseudo-random bytes that gzip can hardly shrink. Repetitive content would pack so small that
    // half of the stream might not even cover the first file. The seed is fixed and unsigned
    // overflow wraps, so each run makes the same bytes.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    std::string data = test::tar_bytes({FixtureEntry::file("./a", "before"), FixtureEntry::file("./b", noise)}, Compression::Gzip);
    // Cut before it is wrapped, so the ar header states the shortened size and the container
    // itself is sound; only the compressed stream ends early, somewhere inside "b".
    data.resize(data.size() / 2);
    auto r = unpack(test::ar_bytes({{"debian-binary", "2.0\n", {}}, {"data.tar.gz", data, {}}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RuntimeError::Kind::Io);
    EXPECT_EQ(test::read_file(dest / "a"), "before");
}

// A real package from this machine's package cache (or the fixtures fetched at set-up).
std::optional<std::filesystem::path> real_package() {
    std::vector<std::filesystem::path> dirs = {"/var/cache/apt/archives", test::fixtures_dir()};
    for (const auto& d : dirs) {
        std::error_code ec;
        // With the error code passed in, a folder that does not exist gives an empty loop instead
        // of an exception, and the next folder is tried.
        for (const auto& e : std::filesystem::directory_iterator(d, ec)) {
            const auto name = e.path().filename().string();
            // The underscore closes the package name in a Debian file name, so packages whose
            // names merely begin the same way are not taken.
            if (name.starts_with("php8.2-cli_") && name.ends_with(".deb")) return e.path();
        }
    }
    return std::nullopt;
}

// A small reader for well-formed packages only. It skips the 8-byte magic, then takes 60-byte
// headers with the name in the first 16 bytes and the size as decimal text in the 10 bytes from
// offset 48.
std::vector<ArMember> ar_members(const std::string& bytes) {
    std::vector<ArMember> out;
    std::size_t pos = 8;
    while (pos + 60 <= bytes.size()) {
        std::string name = bytes.substr(pos, 16);
        // The name field is padded with spaces. For a field of nothing but spaces the search
        // returns npos, and adding 1 wraps to 0, which clears the name.
        name.erase(name.find_last_not_of(' ') + 1);
        std::size_t size = std::stoul(bytes.substr(pos + 48, 10));
        out.push_back({name, bytes.substr(pos + 60, size), {}});
        // An odd size is followed by one padding byte: a member of 3 bytes takes 60 + 3 + 1 = 64.
        pos += 60 + size + (size % 2);
    }
    return out;
}

class RealPackage : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        // Checked before the test bodies run, as they dereference real_package() without asking
        // again.
        if (!real_package()) FENNOX_SKIP_UNLESS_CI("no php8.2-cli package in the package cache or fixtures-cache");
        if (!test::have_tool("dpkg-deb")) FENNOX_SKIP_UNLESS_CI("dpkg-deb is missing");
    }
    // Unpacks the package with both tools and compares the two trees. The folder names include the
    // package's file name, so several packages can be compared in one test without mixing their
    // files.
    void expect_same_as_dpkg(const std::filesystem::path& package) {
        const auto ours = dir / ("ours-" + package.filename().string());
        const auto theirs = dir / ("dpkg-" + package.filename().string());
        ASSERT_TRUE(unpack_deb(package, ours));
        ASSERT_EQ(test::run_tool({"dpkg-deb", "-x", package.string(), theirs.string()}), 0);
        const auto a = test::snapshot(ours);
        const auto b = test::snapshot(theirs);
        // Two empty trees would compare equal too, so a minimum number of entries is asked for
        // first.
        EXPECT_GT(a.size(), 10u);
        EXPECT_EQ(a, b);
        // The mask 07000 covers the setuid, setgid and sticky bits; none of them may be set on an
        // unpacked entry.
        for (const auto& [path, info] : a) EXPECT_EQ(info.mode & 07000, 0u) << path;
    }
};

TEST_F(RealPackage, UnpacksLikeDpkgDeb) { expect_same_as_dpkg(*real_package()); }

// Takes the real package apart, compresses its data member anew and puts it back together, so the
// gzip and zstd paths are tested on the same large tree as xz.
TEST_F(RealPackage, RepackedWithGzipAndZstdUnpacksTheSame) {
    if (!test::have_tool("xz") || !test::have_tool("gzip") || !test::have_tool("zstd")) FENNOX_SKIP_UNLESS_CI("xz, gzip or zstd missing");
    auto members = ar_members(test::read_file(*real_package()));
    auto data = std::find_if(members.begin(), members.end(), [](const ArMember& m) { return m.name.starts_with("data.tar"); });
    ASSERT_NE(data, members.end());
    // The next step feeds the member to xz, so a package with another compression has to stop
    // here.
    ASSERT_EQ(data->name, "data.tar.xz");
    test::write_file(dir / "data.tar.xz", data->data);
    // The last argument names the file that receives the tool's output, here the plain tar that
    // both rounds below start from.
    ASSERT_EQ(test::run_tool({"xz", "-dc", (dir / "data.tar.xz").string()}, std::nullopt, dir / "data.tar"), 0);
    struct Repack {
        const char* member;
        std::vector<std::string> argv;
    };
    for (const Repack& r : {Repack{"data.tar.gz", {"gzip", "-n", "-c", (dir / "data.tar").string()}},
                            Repack{"data.tar.zst", {"zstd", "-q", "-c", (dir / "data.tar").string()}}}) {
        SCOPED_TRACE(r.member);
        const auto compressed = dir / r.member;
        ASSERT_EQ(test::run_tool(r.argv, std::nullopt, compressed), 0);
        // A fresh copy for each round keeps the other members and their order as they were in the
        // real package.
        auto repacked = members;
        // Found again in the copy, as the earlier iterator belongs to the original list. The name
        // is replaced along with the content, because the unpacker chooses the decompressor by the
        // name's ending.
        auto it = std::find_if(repacked.begin(), repacked.end(), [](const ArMember& m) { return m.name.starts_with("data.tar"); });
        *it = {r.member, test::read_file(compressed), {}};
        const auto package = dir / (std::string("repacked-") + r.member + ".deb");
        test::write_file(package, test::ar_bytes(repacked));
        expect_same_as_dpkg(package);
    }
}

}  // namespace
}  // namespace fennox::runtime::debbundle
