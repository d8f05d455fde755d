// WordPress core archives: the cache folder, the order in which archives are taken, broken caches
// and downloads, and unpacking into a site.
#include <mutex>

#include "../../runtime/tests/loopback_server.hpp"
#include "provision/archive_check.hpp"
#include "provision/archives.hpp"
#include "support.hpp"

using namespace fennox;
using namespace fennox::provision;
using namespace fennox::provision::test;

namespace {

// Both paths are joined to the mirror's base URL; they are the two forms in which release 6.8.2 is
// requested.
constexpr const char* kTarPath = "/wordpress-downloads/wordpress-6.8.2.tar.gz";
constexpr const char* kZipPath = "/wordpress-downloads/wordpress-6.8.2.zip";

// Gives each test its own folder, a loopback server acting as the mirror, and one tar.gz and one
// zip packed from the same fake WordPress tree. Nothing is served or cached at the start: a test
// puts the archive bytes on the server or into the cache folder, calls fetch(), and then looks at
// the returned path, the files left and the requests counted.
class Archives : public ::testing::Test {
protected:
    Archives() : mirror_("FENNOX_MIRROR", server_.base_url()) {
        // The tree has to exist before the next two lines pack it. Its folder is named "wordpress"
        // because that becomes the top folder inside both archives.
        write_fake_wordpress(dir_ / "src/wordpress");
        tar_ = read_file(make_tar_gz(dir_ / "src", dir_ / "wp.tar.gz"));
        zip_ = read_file(make_zip(dir_ / "src", dir_ / "wp.zip"));
        hub_.set_sink([this](ProgressEvent e) {
            // The lock covers events_ here and in saw(), so events may arrive on another thread
            // than the test's.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        });
    }

    fs::path cache() const { return dir_ / "cache/core"; }
    fs::path cached(const char* ext) const { return cache() / (std::string("wordpress-6.8.2-en_US.") + ext); }
    std::expected<fs::path, AppError> fetch() { return fetch_wordpress(hub_, "6.8.2", cache()); }
    bool saw(const std::string& verb) {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_) {
            // The done flag has to fit the verb: "Downloaded" counts only with done set, any other
            // verb only without it.
            if (e.name == verb && e.detail == "WordPress 6.8.2" && e.done == (verb == "Downloaded")) return true;
        }
        return false;
    }
    bool saw_downloaded() { return saw("Downloaded"); }
    // Names in the cache folder, hidden ones included.
    std::vector<std::string> cache_entries() const {
        std::vector<std::string> names;
        // The iterator throws when the cache folder does not exist, so a test that expects an
        // empty list also needs the folder to have been created.
        for (const auto& e : fs::directory_iterator(cache())) names.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting makes the comparison with a fixed list stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    runtime::test::LoopbackServer server_;
    // Has to be declared after server_, because its initializer reads the server's base URL and
    // members are initialized in the order of declaration.
    ScopedEnv mirror_;
    std::string tar_;
    std::string zip_;
    ProgressHub hub_;
    std::mutex mutex_;
    std::vector<ProgressEvent> events_;
};

}  // namespace

TEST_F(Archives, CacheFolderFollowsWpCliRules) {
    {
        ScopedEnv dir("WP_CLI_CACHE_DIR", "/var/cache/wp");
        EXPECT_EQ(wordpress_cache_dir(), fs::path("/var/cache/wp/core"));
    }
    // Unset for the rest of the test: a value from the surrounding environment would be taken
    // before HOME.
    ScopedEnv no_dir("WP_CLI_CACHE_DIR", std::nullopt);
    {
        ScopedEnv home("HOME", "/home/dev");
        EXPECT_EQ(wordpress_cache_dir(), fs::path("/home/dev/.wp-cli/cache/core"));
    }
    ScopedEnv no_home("HOME", std::nullopt);
    // With neither variable the folder is relative to the current directory.
    EXPECT_EQ(wordpress_cache_dir(), fs::path("./.wp-cli/cache/core"));
}

TEST_F(Archives, ResolveVersionTrimsAndFallsBackWithoutAList) {
    Paths paths{dir_ / "data", dir_ / "config", dir_ / "fennox-cache"};
    EXPECT_EQ(resolve_wp_version(paths, " 6.7.1 \n"), "6.7.1");
    // The word is matched by case: "Latest" passes through as if it were a version, while "latest"
    // is resolved.
    EXPECT_EQ(resolve_wp_version(paths, "Latest"), "Latest");
    // The mirror has no version list: "latest" and "" fall back.
    EXPECT_EQ(resolve_wp_version(paths, "  latest "), "6.8.2");
    EXPECT_EQ(resolve_wp_version(paths, ""), "6.8.2");
}

TEST_F(Archives, CachedArchivesComeFirstTarGzBeforeZip) {
    write_file(cached("zip"), zip_);
    // Only the zip is cached, and it is used at once: a cached zip wins over downloading the
    // preferred tar.gz.
    EXPECT_EQ(fetch().value(), cached("zip"));
    EXPECT_EQ(cached_wordpress_archive(cache(), "6.8.2"), cached("zip"));

    write_file(cached("tar.gz"), tar_);
    EXPECT_EQ(fetch().value(), cached("tar.gz"));
    EXPECT_EQ(cached_wordpress_archive(cache(), "6.8.2"), cached("tar.gz"));
    EXPECT_EQ(cached_wordpress_archive(cache(), "6.7"), std::nullopt);
    // One sum covers both forms: hit counts cannot be negative, so 0 means neither path was
    // requested.
    EXPECT_EQ(server_.hits(kTarPath) + server_.hits(kZipPath), 0);
    EXPECT_FALSE(saw_downloaded());
}

TEST_F(Archives, DownloadsTarGzThenZip) {
    server_.serve(kTarPath, tar_);
    server_.serve(kZipPath, zip_);
    EXPECT_EQ(fetch().value(), cached("tar.gz"));
    EXPECT_EQ(read_file(cached("tar.gz")), tar_);
    EXPECT_EQ(server_.hits(kTarPath), 1);
    // The zip was on offer too, so 0 shows that the tar.gz is tried first and that its success
    // ends the search.
    EXPECT_EQ(server_.hits(kZipPath), 0);
    EXPECT_TRUE(saw("Downloading"));
    EXPECT_TRUE(saw_downloaded());
    // The list includes hidden names, so a single entry also rules out a partial download left
    // beside the archive.
    EXPECT_EQ(cache_entries(), std::vector<std::string>{"wordpress-6.8.2-en_US.tar.gz"});
}

TEST_F(Archives, AFailedTarGzDownloadFallsBackToZipAndLeavesNothing) {
    // Only the tar.gz is missing, so the 404 must lead on to the zip and not end the fetch.
    server_.serve_status(kTarPath, 404);
    server_.serve(kZipPath, zip_);
    auto result = fetch();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, cached("zip"));
    EXPECT_EQ(cache_entries(), std::vector<std::string>{"wordpress-6.8.2-en_US.zip"});
}

// A version the source has in neither form is not offered there: the user is told where to see the
// versions that are, whatever the server answered for a missing file.
TEST_F(Archives, AVersionTheSourceHasInNeitherFormIsNotOffered) {
    for (int status : {404, 410}) {
        SCOPED_TRACE(status);
        runtime::test::LoopbackServer source;
        source.serve_status(kTarPath, status);
        source.serve_status(kZipPath, status);
        // Each round points the mirror at its own server, so the answers of one status cannot leak
        // into the next.
        ScopedEnv mirror("FENNOX_MIRROR", source.base_url());
        auto result = fetch();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AppError::Kind::Validation);
        const std::string answered = " answered " + std::to_string(status);
        // The message names both addresses with their status, the tar.gz first, in the order they
        // were tried.
        EXPECT_EQ(result.error().text(), "WordPress 6.8.2 is not offered at its download source: " + source.base_url() +
                                             kTarPath + answered + ", " + source.base_url() + kZipPath + answered +
                                             " \u2014 `fennox versions wp` lists the versions that are");
        EXPECT_TRUE(cache_entries().empty());
    }
    // A server that fails otherwise does not say the version is missing.
    server_.serve_status(kTarPath, 404);
    server_.serve_status(kZipPath, 500);
    // The loop's mirror setting is out of scope, so this asks the fixture's server_ again. One 404
    // beside a 500 must give the general download failure.
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("WordPress 6.8.2 could not be downloaded (tar.gz: ")) << result.error().text();
}

TEST_F(Archives, BrokenDownloadsAreNeverKeptAndBothFailuresAreReported) {
    // A dropped connection and a complete body that is no archive.
    server_.serve_dropped(kTarPath, tar_.size(), tar_.size() / 2);
    // This body arrives whole, so the transfer itself reports no error and only the unpacking
    // check can refuse it.
    server_.serve(kZipPath, "<html>not an archive</html>");
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Validation);
    const std::string& text = result.error().text();
    EXPECT_TRUE(text.starts_with("WordPress 6.8.2 could not be downloaded (tar.gz: ")) << text;
    // Only the fixed part is compared, because the unpacker's own wording follows it.
    EXPECT_NE(text.find("; zip: the downloaded archive does not unpack: "), std::string::npos) << text;
    EXPECT_TRUE(cache_entries().empty());
}

TEST_F(Archives, ACachedArchiveThatDoesNotUnpackIsFetchedOnceMore) {
    // Half an archive under the right name: the name alone must not make a cached file count.
    write_file(cached("tar.gz"), tar_.substr(0, tar_.size() / 2));
    server_.serve(kTarPath, tar_);
    EXPECT_EQ(fetch().value(), cached("tar.gz"));
    // Equal bytes show that the download replaced the truncated file.
    EXPECT_EQ(read_file(cached("tar.gz")), tar_);
    EXPECT_EQ(server_.hits(kTarPath), 1);

    // A broken cached tar.gz gives way to a sound cached zip, without a download.
    fs::remove(cached("tar.gz"));
    write_file(cached("tar.gz"), "garbage");
    write_file(cached("zip"), zip_);
    EXPECT_EQ(fetch().value(), cached("zip"));
    // The broken file is deleted, not just passed over; left in place, it would be looked at first
    // by every later fetch.
    EXPECT_FALSE(fs::exists(cached("tar.gz")));
    // Still 1, counted in the first half of the test: the zip was found without asking the server
    // again.
    EXPECT_EQ(server_.hits(kTarPath), 1);
}

// Another release served (or cached) under this version's name: every later create of the version
// would install it. It is neither cached nor used, and the error names both versions.
TEST_F(Archives, AnArchiveOfAnotherReleaseIsNeitherCachedNorUsed) {
    write_fake_wordpress(dir_ / "old/wordpress");
    // Replaces the version file of the fake tree. The archives are otherwise sound, so it is the
    // version they hold that gets them refused.
    write_file(dir_ / "old/wordpress/wp-includes/version.php", "<?php\n$wp_version = '5.7.11';\n");
    const std::string old_tar = read_file(make_tar_gz(dir_ / "old", dir_ / "old.tar.gz"));
    const std::string old_zip = read_file(make_zip(dir_ / "old", dir_ / "old.zip"));
    server_.serve(kTarPath, old_tar);
    server_.serve(kZipPath, old_zip);
    auto result = fetch();
    ASSERT_FALSE(result);
    // Both refusals stand in one message, each with the address it came from, so a wrong mirror
    // can be recognised.
    EXPECT_EQ(result.error().text(),
              "WordPress 6.8.2 could not be downloaded (tar.gz: the downloaded archive (" + server_.base_url() + kTarPath +
                  ") is not WordPress 6.8.2: it holds WordPress 5.7.11, not 6.8.2; zip: the downloaded archive (" +
                  server_.base_url() + kZipPath + ") is not WordPress 6.8.2: it holds WordPress 5.7.11, not 6.8.2)");
    EXPECT_TRUE(cache_entries().empty());
    EXPECT_FALSE(saw_downloaded());

    // One that an earlier run cached goes, and the right one is fetched in its place; so does one
    // without a version.php.
    write_file(cached("tar.gz"), old_tar);
    // Done only after old_tar was packed and read into memory, so the cached tar.gz names a wrong
    // release while the zip made next names none.
    fs::remove(dir_ / "old/wordpress/wp-includes/version.php");
    write_file(cached("zip"), read_file(make_zip(dir_ / "old", dir_ / "unversioned.zip")));
    // The fixture's server_ still serves the old release, so a second server offers the right one,
    // as tar.gz only.
    runtime::test::LoopbackServer good;
    good.serve(kTarPath, tar_);
    ScopedEnv mirror("FENNOX_MIRROR", good.base_url());
    auto fetched = fetch();
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(*fetched, cached("tar.gz"));
    EXPECT_EQ(read_file(cached("tar.gz")), tar_);
    // The zip without a version is gone as well, although the tar.gz alone would have satisfied
    // this fetch.
    EXPECT_EQ(cache_entries(), std::vector<std::string>{"wordpress-6.8.2-en_US.tar.gz"});
    EXPECT_EQ(good.hits(kTarPath), 1);
}

// A nightly build names its development version, which is all it can name.
TEST_F(Archives, ANightlyBuildIsTakenWhateverDevelopmentVersionItNames) {
    write_fake_wordpress(dir_ / "nightly/wordpress");
    // For a numbered release this difference would be refused, as in the test before; "nightly"
    // has no number to compare with.
    write_file(dir_ / "nightly/wordpress/wp-includes/version.php", "<?php\n$wp_version = '6.9-alpha-61000-src';\n");
    server_.serve("/wordpress-downloads/wordpress-nightly.tar.gz",
                  read_file(make_tar_gz(dir_ / "nightly", dir_ / "nightly.tar.gz")));
    // Called directly, because the fixture's fetch() always asks for 6.8.2.
    auto fetched = fetch_wordpress(hub_, "nightly", cache());
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(*fetched, cache() / "wordpress-nightly-en_US.tar.gz");
}

TEST_F(Archives, AVersionThatIsNoVersionTextFetchesNothing) {
    // Put into a file name, this text would lead out of the cache folder.
    auto result = fetch_wordpress(hub_, "../../etc/x", cache());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Validation);
    // The refusal comes before any work on disk: not even the cache folder has been made.
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(Archives, UnpackStripsTheTopFolderAndKeepsOtherFiles) {
    for (const char* ext : {"tar.gz", "zip"}) {
        const fs::path site = dir_ / (std::string("site-") + ext);
        // A file the archive does not hold, placed before unpacking, to show that the site folder
        // is added to and not emptied.
        write_file(site / "wp-content/uploads/photo.jpg", "mine");
        write_file(cached(ext), std::string(ext) == "zip" ? zip_ : tar_);
        ASSERT_TRUE(unpack_wordpress(cached(ext), site)) << ext;
        EXPECT_EQ(read_file(site / "wp-includes/version.php"), "<?php\n$wp_version = '6.8.2';\n") << ext;
        EXPECT_TRUE(fs::exists(site / "wp-content/themes/twentytwentyfive/style.css")) << ext;
        EXPECT_EQ(read_file(site / "wp-content/uploads/photo.jpg"), "mine") << ext;
        // The archive's "wordpress/wp-includes/version.php" has to land at
        // "wp-includes/version.php", with no "wordpress" folder left in between.
        EXPECT_FALSE(fs::exists(site / "wordpress")) << ext;
    }
    write_file(dir_ / "broken.tar.gz", "nope");
    auto broken = unpack_wordpress(dir_ / "broken.tar.gz", dir_ / "site-broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ProvisionError::Kind::Other);
    // The text starts directly with "unpack" because an error of kind Other is shown without a
    // prefix.
    EXPECT_TRUE(broken.error().message().starts_with("unpack " + (dir_ / "broken.tar.gz").string() + ": "))
        << broken.error().message();
}

TEST_F(Archives, ArchiveCheckNoticesDamageInsideACompleteZip) {
    // A byte flipped in a stored entry: the zip still opens, the entry's checksum does not match.
    ASSERT_EQ(runtime::test::run_tool({"zip", "-q", "-0", "-r", (dir_ / "stored.zip").string(), "wordpress"}, dir_ / "src"), 0);
    // The option -0 stores entries uncompressed, so the source text of version.php can be found in
    // the archive's bytes.
    std::string damaged = read_file(dir_ / "stored.zip");
    const auto at = damaged.find("$wp_version");
    ASSERT_NE(at, std::string::npos) << "the zip should store version.php";
    // Turns '$' (0x24) into 0x04. One bit changes and the length stays, so the zip's directory
    // still points at the right places and only reading the entry's data shows the damage.
    damaged[at] ^= 0x20;
    write_file(dir_ / "damaged.zip", damaged);
    // The two undamaged zips are the control: without them, a check that refused every file would
    // pass this test.
    EXPECT_TRUE(check_archive_reads(dir_ / "wp.zip"));
    EXPECT_TRUE(check_archive_reads(dir_ / "stored.zip"));
    EXPECT_FALSE(check_archive_reads(dir_ / "damaged.zip"));
    // A file of no bytes has nothing in it to be damaged, yet it must not count as a readable
    // archive.
    write_file(dir_ / "empty.tar.gz", "");
    EXPECT_FALSE(check_archive_reads(dir_ / "empty.tar.gz"));
}
