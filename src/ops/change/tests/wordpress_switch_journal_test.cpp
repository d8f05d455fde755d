// The record of an unfinished WordPress switch: what goes in comes back, and nothing doubtful is
// ever taken for a journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "ops/change/wordpress_switch_journal.hpp"

namespace fennox::ops {
namespace {

using ::testing::HasSubstr;
using test_support::TempDir;

// The versions, dump name and entries have to pass the reader's own checks, or the round trip
// would fail for the wrong reason. The three flags keep their defaults here: untouched, was
// running, not rolling back.
WordPressSwitchJournal sample() {
    WordPressSwitchJournal journal;
    journal.from_version = "6.1.9";
    journal.to_version = "6.8.12";
    journal.dump_name = "wordpress-6.1.9-20261216T120000Z.sql";
    journal.core_entries = {"index.php", "wp-admin", "wp-config.php", "wp-includes"};
    return journal;
}

TEST(WordPressSwitchJournal, WhatIsWrittenIsReadBackPrivatelyAndRemoved) {
    TempDir site;
    // A missing file is a success holding an empty optional, so the result and the optional inside
    // it are checked separately.
    auto none = read_wordpress_switch_journal(site.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    auto journal = sample();
    ASSERT_TRUE(write_wordpress_switch_journal(site.path(), journal));
    // Each flag is turned away from its default, so one that the writer drops or the reader skips
    // comes back different and breaks the comparison below. The second write also has to replace
    // the file the first one left.
    journal.database_touched = true;
    journal.was_running = false;
    journal.rolling_back = true;
    ASSERT_TRUE(write_wordpress_switch_journal(site.path(), journal));
    auto read = read_wordpress_switch_journal(site.path());
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, journal);
    struct stat st {};
    ASSERT_EQ(::stat(wordpress_switch_journal_path(site.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(remove_wordpress_switch_journal(site.path()));
    EXPECT_FALSE(std::filesystem::exists(wordpress_switch_journal_path(site.path())));
    // Removing a journal that is already gone succeeds, so a cleanup can be repeated.
    EXPECT_TRUE(remove_wordpress_switch_journal(site.path()));
}

TEST(WordPressSwitchJournal, ADoubtfulJournalIsAnErrorNamingItsFile) {
    // The first three are not a JSON object at all: empty, cut off, an array. The fourth lacks the
    // required database_touched. The next four are well formed but hold a refused value: a dump
    // path that climbs out, "..", wp-content, a version with a stray quote. The last gives an
    // optional flag as the number 1, which must not pass for true or fall back to the default.
    const std::vector<std::string> texts = {
        "",
        "{\"from\": \"6.1.9\"",
        "[]",
        R"({"from": "6.1.9", "to": "6.8.12", "dump": "d.sql", "core": ["wp-admin"]})",
        R"({"from": "6.1.9", "to": "6.8.12", "dump": "../../etc.sql", "core": [], "database_touched": false})",
        R"({"from": "6.1.9", "to": "6.8.12", "dump": "d.sql", "core": [".."], "database_touched": false})",
        R"({"from": "6.1.9", "to": "6.8.12", "dump": "d.sql", "core": ["wp-content"], "database_touched": false})",
        R"({"from": "6.1.9'", "to": "6.8.12", "dump": "d.sql", "core": [], "database_touched": false})",
        R"({"from": "6.1.9", "to": "6.8.12", "dump": "d.sql", "core": [], "database_touched": true,
            "rolling_back": 1})",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        TempDir site;
        test_support::write_text(wordpress_switch_journal_path(site.path()), text);
        auto read = read_wordpress_switch_journal(site.path());
        ASSERT_FALSE(read);
        EXPECT_THAT(read.error().message(), HasSubstr(wordpress_switch_journal_path(site.path()).string()));
        EXPECT_THAT(read.error().message(), HasSubstr("unfinished WordPress switch"));
    }
}

}  // namespace
}  // namespace fennox::ops
