// What an import reads from an archive before it writes anything, and the staging folder it
// unpacks into. Hostile archives are refused with nothing written anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "ops/tests/tree_listing.hpp"
#include "ops/transfer/import_archive.hpp"
#include "runtime/archive.hpp"
#include "runtime/tests/fixtures.hpp"
#include "runtime/tests/support.hpp"

namespace fennox::ops {
namespace {

namespace rt = runtime::test;
using rt::FixtureEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// manifest_with edits this text by searching it: a colon and one space follow each key, and no
// value holds a comma or a closing brace. A new layout has to keep to that.
const std::string manifest_text =
    R"({"name": "blog", "domain": "blog.local", "php_version": "8.2.36", "web_server": "nginx",
        "db_engine": "mariadb", "db_version": "10.11.19", "db_name": "blog", "https": false})";

// Replaces what stands between the colon with its space and the next comma or closing brace;
// https, the last key, ends at the brace. json_value goes in as raw JSON, quotes included, so a
// case can also give a wrong type. The key has to be present: find's npos plus the needle's length
// would wrap to a small offset.
std::string manifest_with(std::string_view key, std::string_view json_value) {
    std::string text = manifest_text;
    // The opening quote belongs to the needle, so "name" does not match inside "db_name".
    const std::string needle = "\"" + std::string(key) + "\": ";
    const auto at = text.find(needle) + needle.size();
    const auto end = text.find_first_of(",}", at);
    return text.replace(at, end - at, json_value);
}

class ImportArchiveTest : public ::testing::Test {
protected:
    rt::TempDir dir;
    std::filesystem::path zip = dir / "in/site.zip";
    std::filesystem::path sites = dir / "sites";

    void SetUp() override {
        std::filesystem::create_directories(dir / "in");
        // The folder has to exist from the start: some tests call is_empty on it, which throws for
        // a missing folder.
        std::filesystem::create_directories(sites);
    }
};

TEST_F(ImportArchiveTest, AnExportReadsWithItsManifestAndSize) {
    rt::write_zip(zip, {FixtureEntry::file("fennox-site.json", manifest_text), FixtureEntry::dir("app/"),
                        FixtureEntry::file("app/index.php", std::string(1000, 'i')),
                        FixtureEntry::file("db/ibdata1", std::string(3000, 'd'))});
    auto archive = inspect_import_archive(zip);
    ASSERT_TRUE(archive) << archive.error().message();
    ASSERT_TRUE(archive->manifest);
    EXPECT_EQ(archive->manifest->db_version, "10.11.19");
    // The two files give 1000 + 3000. The manifest's own length counts too, although it is not
    // unpacked, and the folder entry adds nothing.
    EXPECT_EQ(archive->unpacked_bytes, manifest_text.size() + 4000);
}

TEST_F(ImportArchiveTest, ASiteFolderWithoutManifestGetsTheDefaults) {
    rt::write_zip(zip, {FixtureEntry::file("app/index.php", "<?php")});
    auto archive = inspect_import_archive(zip);
    ASSERT_TRUE(archive) << archive.error().message();
    // A missing manifest is a success with an empty optional, not an error. One file under app/ is
    // enough here, while photo.jpg alone is refused in the next test.
    EXPECT_FALSE(archive->manifest);
}

TEST_F(ImportArchiveTest, HostileOrForeignArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string what;
        std::vector<FixtureEntry> entries;
        std::string why;
    };
    const auto manifest = FixtureEntry::file("fennox-site.json", manifest_text);
    // The path, link and clash cases carry a good manifest, so the refusal can only come from the
    // other entries. In app/../../escaped the first .. cancels app and the second climbs out,
    // which a look at the start of the name would miss. In the link case no name is bad: with app
    // pointing to /tmp, app/escaped would end up as /tmp/escaped. The clashes come with the file
    // first and with the folder first, and a folder may be implied by a path without an entry of
    // its own.
    const std::vector<Case> cases = {
        {"zip-slip", {manifest, FixtureEntry::file("../../escaped", "x")}, "lies outside the site folder"},
        {"slip inside a name", {manifest, FixtureEntry::file("app/../../escaped", "x")}, "lies outside the site folder"},
        {"absolute name", {manifest, FixtureEntry::file("/tmp/escaped", "x")}, "lies outside the site folder"},
        {"link then a file through it",
         {manifest, FixtureEntry::symlink("app", "/tmp"), FixtureEntry::file("app/escaped", "x")},
         "holds a link, app; a site export never does"},
        {"version steering a path",
         {FixtureEntry::file("fennox-site.json", manifest_with("php_version", "\"../../x\"")), FixtureEntry::dir("app/")},
         "cannot be used: php_version: invalid version '../../x'"},
        {"database name with a quote",
         {FixtureEntry::file("fennox-site.json", manifest_with("db_name", "\"blog'; DROP DATABASE mysql; --\""))},
         "cannot be used: db_name: "},
        {"engine that is no engine",
         {FixtureEntry::file("fennox-site.json", manifest_with("db_engine", "\"--init-file=/tmp/x\""))},
         "cannot be used: db_engine: "},
        {"manifest with a wrong type", {FixtureEntry::file("fennox-site.json", manifest_with("https", "\"on\""))},
         "is not a site manifest: https is not true or false"},
        {"manifest that is no JSON", {FixtureEntry::file("fennox-site.json", "name=blog")},
         "is not a site manifest: it is not valid JSON"},
        {"not a site export", {FixtureEntry::file("photo.jpg", "jpeg")}, "is not a fennox site export"},
        {"PHP version given as an alias",
         {FixtureEntry::file("fennox-site.json", manifest_with("php_version", "\"latest\"")), FixtureEntry::dir("app/")},
         "cannot be used: php_version: invalid version 'latest'"},
        {"database version given as an alias",
         {FixtureEntry::file("fennox-site.json", manifest_with("db_version", "\"nightly\"")), FixtureEntry::dir("app/")},
         "cannot be used: db_version: invalid version 'nightly'"},
        {"a file and a folder of one name",
         {manifest, FixtureEntry::file("app", "x"), FixtureEntry::dir("app/")},
         "holds app both as a file and as a folder"},
        {"a file named as a folder an earlier entry lies in",
         {manifest, FixtureEntry::file("app/index.php", "<?php"), FixtureEntry::file("app", "x")},
         "holds app both as a file and as a folder"},
        {"a file named as a deeper folder",
         {manifest, FixtureEntry::file("db/mysql", "x"), FixtureEntry::file("db/mysql/user.MYD", "users")},
         "holds db/mysql both as a file and as a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rt::write_zip(zip, c.entries);
        // Taken after write_zip, so the archive is in both listings. It covers all of dir, not
        // just sites: from a folder right under sites, ../../escaped would land in dir itself.
        const auto before = test_support::tree_listing(dir.path());
        auto archive = inspect_import_archive(zip);
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().kind(), AppError::Kind::Validation);
        EXPECT_THAT(archive.error().message(), StartsWith("validation: import: "));
        EXPECT_THAT(archive.error().message(), HasSubstr(c.why));
        EXPECT_EQ(test_support::tree_listing(dir.path()), before);
    }
}

// The manifest as a new site takes it: the names of the web server and the engine in lower case,
// whatever case the archive wrote them in.
TEST_F(ImportArchiveTest, ServerAndEngineNamesAreTakenInLowerCase) {
    std::string text = manifest_with("web_server", "\"Apache\"");
    // Nine characters are mariadb and its two quotes; db_engine is the only key with that value.
    const auto at = text.find("\"mariadb\"");
    text.replace(at, 9, "\"MySQL\"");
    rt::write_zip(zip, {FixtureEntry::file("fennox-site.json", text), FixtureEntry::dir("app/")});
    auto archive = inspect_import_archive(zip);
    ASSERT_TRUE(archive) << archive.error().message();
    ASSERT_TRUE(archive->manifest);
    EXPECT_EQ(archive->manifest->web_server, "apache");
    EXPECT_EQ(archive->manifest->db_engine, "mysql");
}

// Sizes the archive declares in zip64 fields, summed: a total that would wrap round past 2^64 to a
// few bytes is refused, not taken as small enough for the disk.
TEST_F(ImportArchiveTest, DeclaredSizesThatOverflowTheirSumAreRefused) {
    // This is 2^63 - 1, so two such sizes still fit in 64 unsigned bits.
    constexpr std::uint64_t most = std::numeric_limits<std::int64_t>::max();
    rt::write_zip64_declaring(zip, {{"app/a", 5}, {"app/b", most}});
    auto fits = inspect_import_archive(zip);
    ASSERT_TRUE(fits) << fits.error().message();
    // The sum is 2^63 + 4, more than a signed 64-bit number holds, yet it must be accepted.
    EXPECT_EQ(fits->unpacked_bytes, most + 5);

    // The first two add up to 2^64 - 2; the 3 of app/c makes 2^64 + 1, which would wrap round to 1
    // byte. The error has to name the entry at which the sum went over.
    rt::write_zip64_declaring(zip, {{"app/a", most}, {"app/b", most}, {"app/c", 3}});
    auto wraps = inspect_import_archive(zip);
    ASSERT_FALSE(wraps) << "taken as " << wraps->unpacked_bytes << " bytes";
    EXPECT_EQ(wraps.error().message(),
              "validation: import: the sizes the archive declares add up to more than 2^64 bytes at app/c");
}

TEST_F(ImportArchiveTest, FilesThatAreNoZipAreRefused) {
    // Begins with PK, as the records of a zip do, so those two letters must not be enough to pass.
    rt::write_file(zip, "PK but not really a zip archive");
    auto archive = inspect_import_archive(zip);
    ASSERT_FALSE(archive);
    EXPECT_THAT(archive.error().message(), HasSubstr("is not a readable zip archive"));

    rt::write_zip(zip, {FixtureEntry::file("fennox-site.json", manifest_text), FixtureEntry::file("app/x", std::string(9000, 'x'))});
    // The record that ends a zip takes 22 bytes when it has no comment, so cutting 30 removes it
    // and the last 8 bytes of the directory before it. The entries' data at the front stays whole.
    const std::string bytes = rt::read_file(zip);
    rt::write_file(zip, bytes.substr(0, bytes.size() - 30));  // the central directory cut short
    EXPECT_FALSE(inspect_import_archive(zip));

    // A file that is not there is no archive at all; saying so is enough.
    auto missing = inspect_import_archive(dir / "missing.zip");
    ASSERT_FALSE(missing);
    // A path that cannot be read has another kind than a bad archive, and its message lacks the
    // "validation: " at the front.
    EXPECT_EQ(missing.error().kind(), AppError::Kind::UserPath);
    EXPECT_EQ(missing.error().message(),
              "import: cannot read " + (dir / "missing.zip").string() + ": No such file or directory (os error 2)");
}

// Pid files, sockets and the records of changes belong to the machine (or the hand) that made the
// archive; the dumps a site keeps for its user travel with it.
TEST_F(ImportArchiveTest, UnpacksIntoAPrivateStagingFolderWithoutManifestRunFolderAndChangeRecords) {
    rt::write_zip(zip, {FixtureEntry::file("fennox-site.json", manifest_text), FixtureEntry::file("app/index.php", "<?php"),
                        FixtureEntry::file("run/mariadb.pid", "4242"), FixtureEntry::file("logs/php.log", "old"),
                        FixtureEntry::file("import.json", "{}"), FixtureEntry::file("db-switch.json", "{}"),
                        FixtureEntry::file("domain-move.json", "{}"), FixtureEntry::file("wordpress-switch.json", "{}"),
                        FixtureEntry::file("wordpress-switch/wp-login.php", "<?php"),
                        FixtureEntry::file("https-change.json", "{}"), FixtureEntry::file("export.json", "{}"),
                        FixtureEntry::file("db.mariadb-10.11.19-20260102T030405Z.bak/mysql/user.MYD", "old"),
                        FixtureEntry::file("backups/wordpress-6.5.sql", "-- kept"),
                        FixtureEntry::file("db-export/mariadb-10.11.19.sql", "-- kept")});
    auto archive = inspect_import_archive(zip);
    ASSERT_TRUE(archive);
    auto staging = unpack_to_staging(zip, *archive, sites, "blog");
    ASSERT_TRUE(staging) << staging.error().message();
    EXPECT_EQ(staging->parent_path(), sites);
    EXPECT_THAT(staging->filename().string(), StartsWith(".import-blog-"));
    // ElementsAre wants the full list in order, so an entry too many fails just as a missing one
    // does. db-export/ stays while db.mariadb-...bak goes, so a loose match on "db" or "export"
    // would drop too much.
    EXPECT_THAT(rt::list_tree(*staging),
                ElementsAre("app", "app/index.php", "backups", "backups/wordpress-6.5.sql", "db-export",
                            "db-export/mariadb-10.11.19.sql", "logs", "logs/php.log"));
    // Masked to the nine read, write and execute bits, which must come to 0700.
    EXPECT_EQ(std::filesystem::status(*staging).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(ImportArchiveTest, AnArchiveTooLargeForTheDiskIsRefusedUnwritten) {
    rt::write_zip(zip, {FixtureEntry::file("app/index.php", "<?php")});
    // Made by hand rather than by inspect_import_archive: the zip holds only 5 bytes, so the
    // refusal has to come from unpacked_bytes. 2^62 bytes divided by 2^30 is 2^32, the
    // 4294967296.0 GB of the message.
    ImportArchive huge{std::nullopt, std::uint64_t{1} << 62};
    auto staging = unpack_to_staging(zip, huge, sites, "blog");
    ASSERT_FALSE(staging);
    EXPECT_THAT(staging.error().message(), HasSubstr("import: the archive unpacks to 4294967296.0 GB, but only"));
    EXPECT_TRUE(std::filesystem::is_empty(sites));
}

TEST_F(ImportArchiveTest, AnEntryLargerThanDeclaredStopsTheUnpackingAndLeavesNothing) {
    rt::write_zip(zip, {FixtureEntry::file("app/index.php", "<?php"), FixtureEntry::file("app/bomb", std::string(8 << 20, '\0'))});
    // Changes only the declared size; the data still unpacks to 8 MiB. The inspection goes by
    // declared sizes, 5 + 10 = 15 bytes, and accepts the archive, so it is left to the unpacking
    // to notice.
    rt::declare_zip_entry_size(zip, "app/bomb", 10);
    auto archive = inspect_import_archive(zip);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->unpacked_bytes, 15u);
    auto staging = unpack_to_staging(zip, *archive, sites, "blog");
    ASSERT_FALSE(staging);
    EXPECT_THAT(staging.error().message(), HasSubstr("app/bomb"));
    // app/index.php stands before app/bomb in the archive, so an empty folder also means that
    // nothing unpacked earlier, nor the staging folder itself, was left.
    EXPECT_TRUE(std::filesystem::is_empty(sites));
}

}  // namespace
}  // namespace fennox::ops
