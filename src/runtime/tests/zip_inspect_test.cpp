// Looking into a zip before unpacking it, unpacking with a ceiling, and zip_dir's left-out and added
// entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>

#include "fixtures.hpp"
#include "runtime/archive.hpp"
#include "runtime/zip_inspect.hpp"
#include "support.hpp"

namespace fennox::runtime {
namespace {

using test::FixtureEntry;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Type = ZipEntryInfo::Type;

// Each test gets its own fixture object. `dir` is declared before `zip` because members are
// initialised in that order and the path of `zip` is built from `dir`. No archive exists there
// until a test writes one.
class ZipInspect : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path zip = dir / "a.zip";
};

TEST_F(ZipInspect, ListsNamesTypesAndDeclaredSizesInArchiveOrder) {
    test::write_zip(zip, {FixtureEntry::dir("app/"), FixtureEntry::file("app/index.php", std::string(5000, 'x')),
                          FixtureEntry::symlink("link", "/etc/passwd"), FixtureEntry::file("/abs", "a"),
                          FixtureEntry::file("../up", "u")});
    auto entries = list_zip(zip);
    ASSERT_TRUE(entries) << entries.error().message();
    // Guards the fixed indexes 0 to 4 below, which follow the order of the entries given to
    // write_zip.
    ASSERT_EQ(entries->size(), 5u);
    EXPECT_EQ((*entries)[0].name, "app/");
    EXPECT_EQ((*entries)[0].type, Type::Dir);
    EXPECT_EQ((*entries)[1].type, Type::File);
    EXPECT_EQ((*entries)[1].size, 5000u);
    EXPECT_EQ((*entries)[2].type, Type::Link);
    // Names come back as stored: judging them is the caller's part.
    EXPECT_EQ((*entries)[3].name, "/abs");
    EXPECT_EQ((*entries)[4].name, "../up");
    // Listing wrote nothing anywhere.
    EXPECT_THAT(test::list_tree(dir.path()), ElementsAre("a.zip"));
}

TEST_F(ZipInspect, AnEmptyArchiveHasNoEntriesAndOtherFilesAreNoZip) {
    std::filesystem::create_directories(dir / "empty");
    // The archive is written next to the source folder, not inside it, so the folder is still
    // empty when it is packed.
    ASSERT_TRUE(zip_dir(dir / "empty", zip));
    auto empty = list_zip(zip);
    ASSERT_TRUE(empty);
    EXPECT_THAT(*empty, IsEmpty());

    test::write_file(dir / "text.zip", "just some text, not an archive");
    EXPECT_FALSE(list_zip(dir / "text.zip"));
    auto missing = list_zip(dir / "missing.zip");
    // error() may only be called on a result that holds no value, so this check has to end the
    // test when it fails.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), RuntimeError::Kind::Io);

    // A real archive cut short loses its central directory.
    test::write_zip(zip, {FixtureEntry::file("a", std::string(10000, 'a'))});
    std::string bytes = test::read_file(zip);
    test::write_file(dir / "cut.zip", bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(list_zip(dir / "cut.zip"));
    // The limit of 100000 lies well above the 10000 bytes of the entry, so the refusal cannot come
    // from the size limit.
    EXPECT_FALSE(read_zip_entry(dir / "cut.zip", "a", 100000));
}

TEST_F(ZipInspect, ReadsOneEntryUpToALimit) {
    test::write_zip(zip, {FixtureEntry::file("fennox-site.json", "{\"name\": \"blog\"}"),
                          FixtureEntry::file("big", std::string(70000, 'b'))});
    auto manifest = read_zip_entry(zip, "fennox-site.json", 1024);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(*manifest, "{\"name\": \"blog\"}");
    auto absent = read_zip_entry(zip, "nothing", 1024);
    // The result has two layers: the outer one says the archive could be read, the inner one is
    // empty because no entry has that name. An absent entry is thus no error.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    // 70000 bytes against a limit of 1024 give an error, not the first 1024 bytes.
    auto big = read_zip_entry(zip, "big", 1024);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "big is larger than 1024 bytes");
}

TEST_F(ZipInspect, LimitedExtractionStopsAtTheCeiling) {
    test::write_zip(zip, {FixtureEntry::file("a", std::string(3000, 'a')), FixtureEntry::file("b", std::string(3000, 'b'))});
    // The ceiling is inclusive and counts all entries together: 3000 + 3000 = 6000 just fits. With
    // 5999 the same archive fails, although each file alone would fit.
    ASSERT_TRUE(extract_zip_limited(zip, dir / "fits", 6000));
    EXPECT_EQ(test::read_file(dir / "fits/b"), std::string(3000, 'b'));
    auto over = extract_zip_limited(zip, dir / "over", 5999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "the archive unpacks to more than 5999 bytes");
}

TEST_F(ZipInspect, AnEntryThatUnpacksToMoreThanItDeclaresIsStopped) {
    // Ten megabytes of zeros compress to a few kilobytes; the archive claims 100 bytes.
    test::write_zip(zip, {FixtureEntry::file("bomb", std::string(10 << 20, '\0'))});
    test::declare_zip_entry_size(zip, "bomb", 100);
    auto entries = list_zip(zip);
    ASSERT_TRUE(entries);
    // The listing repeats the declared 100 bytes, not the 10485760 that the data unpacks to, so
    // its sizes are no bound on what extraction writes.
    EXPECT_EQ(entries->at(0).size, 100u);
    // The ceiling of 1048576 is far above the declared 100, and the message checked below shows
    // that the declared size, not the ceiling, ended the extraction.
    auto result = extract_zip_limited(zip, dir / "out", 1 << 20);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "bomb holds more data than the archive declares");
    std::error_code ec;
    // With an error code, file_size returns the largest uintmax_t for a missing file, so this also
    // fails when no partial file is left.
    EXPECT_LE(std::filesystem::file_size(dir / "out/bomb", ec), 1u << 20);
}

TEST_F(ZipInspect, ZipDirLeavesOutWhatItIsToldAndAddsFilesFirst) {
    const auto src = dir / "site";
    test::write_file(src / "app/index.php", "<?php");
    test::write_file(src / "run/mariadb.pid", "123");
    test::write_file(src / "app/run/kept", "deeper run folders stay");
    test::write_file(src / "fennox-site.json", "stale");
    test::write_file(src / "app/wp-config.php.tmp-AbC123", "half written");
    ZipDirOptions options;
    // Matches only at the top of the source: run/mariadb.pid goes, while app/run/kept stays.
    options.skip = {"run"};
    options.extra_files = {{"fennox-site.json", "{\n  \"name\": \"blog\"\n}"}};
    // Files left out wherever they lie, by their name below the source.
    options.leave_out = [](const std::string& name) { return name == "app/wp-config.php.tmp-AbC123"; };
    ASSERT_TRUE(zip_dir(src, zip, options));
    auto entries = list_zip(zip);
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    ASSERT_FALSE(names.empty());
    // Checked before the sort below, which loses the archive order.
    EXPECT_EQ(names.front(), "fennox-site.json");
    std::sort(names.begin(), names.end());
    // The single fennox-site.json shows that the added file replaces the one on disk instead of
    // standing beside it.
    EXPECT_THAT(names, ElementsAre("app/", "app/index.php", "app/run/", "app/run/kept", "fennox-site.json"));
    EXPECT_EQ(read_zip_entry(zip, "fennox-site.json", 1024).value(), "{\n  \"name\": \"blog\"\n}");
    // The source folder is only read.
    EXPECT_EQ(test::read_file(src / "fennox-site.json"), "stale");
}

}  // namespace
}  // namespace fennox::runtime
