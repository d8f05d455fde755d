// The database switch's input rules, its journal, and the two ways out of a switch (back and
// forward) that the switch and the recovery of an interrupted switch share: folders on disk, the
// record in a real store, and the journal, for each point at which a switch can stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "ops/app_context.hpp"
#include "ops/change/db_switch_journal.hpp"
#include "ops/change/db_switch_undo.hpp"
#include "ops/change/db_target.hpp"
#include "ops/entrance/site_entrance.hpp"
#include "ops/entrance/unfinished_changes.hpp"
#include "runtime/text.hpp"
#include "store/tests/store_fixture.hpp"

namespace fennox::ops {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test_support::read_text;
using test_support::write_text;

// ---------------------------------------------------------------------------------------------
// ENGINE and VERSION

TEST(DbTarget, EngineAndVersionRules) {
    // Rows are of two kinds: with want_engine set the input must be accepted and want_error is not
    // read; with want_engine null the input must be refused with exactly want_error.
    struct Case {
        const char* engine;
        const char* version;
        const char* want_engine;  // nullptr: refused
        const char* want_error;
    };
    // The engine is trimmed and lower-cased, and a blank one selects mariadb. The version is only
    // trimmed, so "08.4.3" keeps its leading zero. A refusal quotes the cleaned text: "MyS QL"
    // comes back as "mys ql" with its inner space, and a version of one space comes back empty,
    // which leaves two spaces in a row in the message.
    const Case cases[] = {
        {"MySQL ", "8.4.3", "mysql", nullptr},
        {"  ", "10.5.23", "mariadb", nullptr},
        {"", "10.5.23", "mariadb", nullptr},
        {"\tMariaDB\n", " 10.11.19 ", "mariadb", nullptr},
        {"mariadb", "08.4.3", "mariadb", nullptr},
        {"postgres", "16.1.0", nullptr, "validation: postgres is not a database engine Fennox can run \u2014 choose mariadb or mysql"},
        {"MyS QL", "8.4.3", nullptr, "validation: mys ql is not a database engine Fennox can run \u2014 choose mariadb or mysql"},
        {"mysql", "8.4", nullptr, "validation: 8.4 is not a version: give a full version, such as 8.0.40"},
        {"mysql", "8.4.3.1", nullptr, "validation: 8.4.3.1 is not a version: give a full version, such as 8.0.40"},
        // Empty pieces pass the digits-and-dots test but would name odd folders.
        {"mysql", "8..4", nullptr, "validation: 8..4 is not a version: give a full version, such as 8.0.40"},
        {"mysql", "..", nullptr, "validation: .. is not a version: give a full version, such as 8.0.40"},
        {"mysql", "8.4.x", nullptr, "validation: 8.4.x is not a version: give a full version, such as 8.0.40"},
        {"mysql", " ", nullptr, "validation:  is not a version: give a full version, such as 8.0.40"},
        {"mysql", "8.4.3/../../x", nullptr, "validation: 8.4.3/../../x is not a version: give a full version, such as 8.0.40"},
    };
    for (const auto& c : cases) {
        auto got = parse_db_target(c.engine, c.version);
        if (c.want_engine) {
            // An assertion, not an expectation: reading the engine of a refused result would be
            // undefined, so the test must end here first.
            ASSERT_TRUE(got) << c.engine << "|" << c.version << ": " << got.error().message();
            EXPECT_EQ(got->engine, c.want_engine);
            EXPECT_EQ(got->version, std::string(runtime::text::trim(c.version)));
        } else {
            ASSERT_FALSE(got) << c.engine << "|" << c.version;
            EXPECT_EQ(got.error().message(), c.want_error);
        }
    }
    // The digits-and-dots test is looser than the rule in parse_db_target: it accepts an empty
    // text and "8..4", both refused above as a version. Passing it is therefore no proof of a full
    // version.
    EXPECT_TRUE(is_version_text(""));
    EXPECT_TRUE(is_version_text("8..4"));
    EXPECT_FALSE(is_version_text("8.4a"));
    EXPECT_EQ(db_target_text({"mysql", "8.4.3"}), "MySQL 8.4.3");
    EXPECT_EQ(db_target_text({"mariadb", "10.5.23"}), "MariaDB 10.5.23");
    // An empty error code counts as success, so the result of a rename can be handed over
    // unconditionally; a real one becomes an internal error with the system's text and number.
    EXPECT_TRUE(set_aside_error({}));
    EXPECT_EQ(set_aside_error(std::make_error_code(std::errc::permission_denied)).error().message(),
              "internal: could not set the old data directory aside: Permission denied (os error 13)");
}

// ---------------------------------------------------------------------------------------------
// The journal

DbSwitchJournal sample_journal() {
    // The stage keeps its default here; tests that need the later stage set it themselves. The
    // dump must be the name switch_dump_name gives for the "from" target, because a journal naming
    // another one is refused when it is read.
    DbSwitchJournal j;
    j.from = {"mariadb", "10.11.19"};
    j.to = {"mariadb", "10.5.23"};
    // The form set_aside_name gives: engine and version of the old server, then the UTC time, here
    // 2 January 2026 at 03:04:05.
    j.set_aside = "db.mariadb-10.11.19-20260102T030405Z.bak";
    j.dump = "db-export/mariadb-10.11.19.sql";
    j.was_running = true;
    return j;
}

TEST(DbSwitchJournal, WrittenPrivateAndReadBackAlike) {
    test_support::TempDir dir;
    // No journal is a success without a value, not an error, so a caller can tell "no switch under
    // way" from "a journal that cannot be used".
    EXPECT_EQ(read_db_switch_journal(dir.path()).value(), std::nullopt);
    auto j = sample_journal();
    ASSERT_TRUE(write_db_switch_journal(dir.path(), j));
    struct stat st{};
    ASSERT_EQ(::stat(db_switch_journal_path(dir.path()).c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits,
    // so the mode must be 0600 with nothing added.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_db_switch_journal(dir.path()).value(), std::optional(j));
    // Both fields are changed before the second write, which shows that they are read from the
    // file and that writing replaces an existing journal.
    j.stage = DbSwitchJournal::Stage::Restored;
    j.was_running = false;
    ASSERT_TRUE(write_db_switch_journal(dir.path(), j));
    EXPECT_EQ(read_db_switch_journal(dir.path()).value(), std::optional(j));
    ASSERT_TRUE(remove_db_switch_journal(dir.path()));
    EXPECT_FALSE(fs::exists(db_switch_journal_path(dir.path())));
    // Removing a journal that is already gone succeeds too, so a way out that was interrupted can
    // be run again to its end.
    EXPECT_TRUE(remove_db_switch_journal(dir.path()));
}

TEST(DbSwitchJournal, ContentThatIsNoJournalIsRefused) {
    test_support::TempDir dir;
    const auto file = db_switch_journal_path(dir.path());
    // A JSON beginning that ends in a comma. Each full row below completes it with a dump, a
    // set-aside name and a stage, one of them wrong. The old version is 1.2.3, so the only dump
    // accepted is db-export/mariadb-1.2.3.sql; the row naming 10.11.19 is well formed but belongs
    // to another version.
    const std::string good = R"({"from":{"engine":"mariadb","version":"1.2.3"},"to":{"engine":"mysql","version":"8.4.3"},)"
                             R"("was_running":true,)";
    const std::string own_dump = R"("dump":"db-export/mariadb-1.2.3.sql",)";
    // The first two rows are broken or incomplete JSON. The next has an unknown stage, and three
    // have a set-aside name that leaves the site folder or is the live folder "db" itself, which
    // the way forward would delete.
    for (const std::string& text : std::vector<std::string>{
             std::string("{"),
             std::string(R"({"from":{}})"),
             good + own_dump + R"("set_aside":"db.x.bak","stage":"half"})",
             good + own_dump + R"("set_aside":"../../outside","stage":"set-aside"})",
             good + own_dump + R"("set_aside":"db./../x.bak","stage":"set-aside"})",
             good + own_dump + R"("set_aside":"db","stage":"set-aside"})",
             // The recovery removes the dump: a journal may name only the switch's own.
             good + R"("dump":"/home/someone/thesis.tex","set_aside":"db.x.bak","stage":"restored"})",
             good + R"("dump":"../../thesis.tex","set_aside":"db.x.bak","stage":"restored"})",
             good + R"("dump":"db-export/../../../thesis.tex","set_aside":"db.x.bak","stage":"restored"})",
             good + R"("dump":"db-export/mariadb-10.11.19.sql","set_aside":"db.x.bak","stage":"restored"})",
             good + R"("dump":"","set_aside":"db.x.bak","stage":"restored"})",
         }) {
        write_text(file, text);
        auto got = read_db_switch_journal(dir.path());
        ASSERT_FALSE(got) << text;
        EXPECT_THAT(got.error().message(), HasSubstr("the database switch journal " + file.string() + " cannot be used"));
    }
    // The counterpart: the same pieces with valid values are accepted, so the refusals above come
    // from the one value each row changes.
    write_text(file, good + own_dump + R"("set_aside":"db.x.bak","stage":"set-aside"})");
    EXPECT_TRUE(read_db_switch_journal(dir.path()));
}

TEST(DbSwitchJournal, SetAsideNamesAreOwnAndRecognised) {
    using namespace std::chrono;
    const auto when = sys_days{2026y / January / 2} + 3h + 4min + 5s;
    EXPECT_EQ(set_aside_name({"MariaDB", "10.11.19"}, when), "db.mariadb-10.11.19-20260102T030405Z.bak");
    // A version with an empty piece is not put into a folder name; "unknown" takes its place,
    // while the engine and the time stay.
    EXPECT_EQ(set_aside_name({"mysql", "8..4"}, when), "db.mysql-unknown-20260102T030405Z.bak");
    EXPECT_EQ(switch_dump_name({"mariadb", "10.11.19"}), "db-export/mariadb-10.11.19.sql");
    // The time stamp is not needed for a name to be recognised. What counts is "db." in front,
    // ".bak" at the end and something between them, which is why "db.bak" fails below, as does a
    // name with a path separator.
    EXPECT_TRUE(is_set_aside_name("db.mariadb-11.8.8.bak"));
    for (const char* name : {"db", "db.bak", "db.broken-20260102T030405Z", "db.init", "x/db.a.bak", "xdb.a.bak"}) {
        EXPECT_FALSE(is_set_aside_name(name)) << name;
    }
    test_support::TempDir dir;
    // Created in reverse order, so the expected list also shows that the names come back sorted.
    // The plain file with a fitting name and the folder without ".bak" must be left out.
    fs::create_directories(dir / "db.b.bak");
    fs::create_directories(dir / "db.a.bak");
    fs::create_directories(dir / "db.broken-x");
    write_text(dir / "db.file.bak", "not a folder");
    EXPECT_EQ(set_aside_folders(dir.path()), (std::vector<std::string>{"db.a.bak", "db.b.bak"}));
}

// ---------------------------------------------------------------------------------------------
// Back and forward, from every state a switch can leave

class DbSwitchWayOut : public ::testing::Test {
protected:
    // Each test starts from a record in a real store that says running on MariaDB 10.11.19, the
    // "from" of the sample journal, and from an empty site folder. The tests then lay out the
    // folders and the record as a switch stopped at some point would leave them.
    void SetUp() override {
        auto ctx = AppContext::open_at(Paths{dir_ / "data", dir_ / "config", dir_ / "cache"});
        ASSERT_TRUE(ctx) << ctx.error().message;
        ctx_ = std::move(*ctx);
        auto site = ctx_->store.insert_site(test_support::new_site("blog", 18080, 18443));
        ASSERT_TRUE(site);
        ASSERT_TRUE(ctx_->store.update_database(site->id, "mariadb", "10.11.19"));
        ASSERT_TRUE(ctx_->store.update_status(site->id, SiteStatus::Running));
        // Read again after the updates, since the site returned by the insert predates the engine
        // and status set here.
        site_ = *ctx_->store.get_site(site->id).value();
        site_dir_ = ctx_->paths.site_dir(*names::SiteName::parse("blog"));
        fs::create_directories(site_dir_);
        journal_ = sample_journal();
    }

    // A data folder whose content says whose it is.
    void data_folder(const fs::path& dir, const std::string& owner) {
        // The "mysql" folder is the system schema directory that an initialised MariaDB or MySQL
        // data folder has; a "db" without it stands for one that was never set up.
        fs::create_directories(dir / "mysql");
        write_text(dir / "owner", owner);
    }
    std::string owner_of_db() { return read_text(site_dir_ / "db" / "owner"); }
    // Reads the record afresh; site_ stays as it was at the end of SetUp and does not show what a
    // way out has stored.
    Site stored() { return *ctx_->store.get_site(site_.id).value(); }
    bool journal_left() { return fs::exists(db_switch_journal_path(site_dir_)); }
    // A failed assertion in a helper ends only the helper, so the test carries on after the
    // failure is recorded.
    void store_engine(const DbTarget& t) { ASSERT_TRUE(ctx_->store.update_database(site_.id, t.engine, t.version)); }

    // Declared before the context so that it is destroyed after it: the store is closed before its
    // folder is removed.
    test_support::TempDir dir_;
    std::unique_ptr<AppContext> ctx_;
    Site site_;
    fs::path site_dir_;
    DbSwitchJournal journal_;
};

TEST_F(DbSwitchWayOut, BackPutsTheSetAsideDataInPlaceOfWhatTheNewServerMade) {
    data_folder(site_dir_ / journal_.set_aside, "old");
    data_folder(site_dir_ / "db", "new, half restored");
    // The record already names the new server, so going back has to restore the record as well as
    // the folder.
    store_engine(journal_.to);
    ASSERT_TRUE(write_db_switch_journal(site_dir_, journal_));
    ASSERT_TRUE(roll_back_db_switch(ctx_->store, site_, site_dir_, journal_));
    EXPECT_EQ(owner_of_db(), "old");
    EXPECT_FALSE(fs::exists(site_dir_ / journal_.set_aside));
    EXPECT_EQ(stored().db_version, "10.11.19");
    EXPECT_FALSE(journal_left());
}

// Without a set-aside folder, "db" still holds the old data. Going back must not take it for the
// new server's folder and delete it.
TEST_F(DbSwitchWayOut, BackBeforeTheRenameKeepsTheDataWhereItIs) {
    data_folder(site_dir_ / "db", "old");
    ASSERT_TRUE(write_db_switch_journal(site_dir_, journal_));
    ASSERT_TRUE(roll_back_db_switch(ctx_->store, site_, site_dir_, journal_));
    EXPECT_EQ(owner_of_db(), "old");
    EXPECT_EQ(stored().db_version, "10.11.19");
    EXPECT_FALSE(journal_left());
}

TEST_F(DbSwitchWayOut, BackRefusesWhenTheDataIsNowhereAndKeepsTheJournal) {
    // The site folder holds neither "db" nor a set-aside folder. The journal must survive the
    // refusal, so that the next command still sees an unfinished switch.
    ASSERT_TRUE(write_db_switch_journal(site_dir_, journal_));
    auto got = roll_back_db_switch(ctx_->store, site_, site_dir_, journal_);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr("the data of blog is in neither"));
    EXPECT_TRUE(journal_left());
}

TEST_F(DbSwitchWayOut, ForwardKeepsTheNewDataAndDropsTheSetAsideFolder) {
    data_folder(site_dir_ / journal_.set_aside, "old");
    data_folder(site_dir_ / "db", "new");
    // The record still says 10.11.19 from SetUp, so the 10.5.23 expected below can only have been
    // stored by the way forward.
    journal_.stage = DbSwitchJournal::Stage::Restored;
    ASSERT_TRUE(write_db_switch_journal(site_dir_, journal_));
    ASSERT_TRUE(complete_db_switch(ctx_->store, site_, site_dir_, journal_));
    EXPECT_EQ(owner_of_db(), "new");
    EXPECT_FALSE(fs::exists(site_dir_ / journal_.set_aside));
    EXPECT_EQ(stored().db_version, "10.5.23");
    EXPECT_FALSE(journal_left());
    // Again after the set-aside folder is gone already (interrupted before the journal went).
    ASSERT_TRUE(write_db_switch_journal(site_dir_, journal_));
    ASSERT_TRUE(complete_db_switch(ctx_->store, site_, site_dir_, journal_));
    EXPECT_FALSE(journal_left());
}

// The recovery decides by the journal's stage and the data folder, never by the record. A switch
// that is finished keeps its dump, as one that ends normally does. The dump of an undone switch
// goes with it; while the data had not gone aside yet, the dump in place may be an earlier switch's
// (kept on purpose), and only a partial one of this switch goes.
TEST_F(DbSwitchWayOut, RecoveryTakesTheWayTheJournalSays) {
    struct Case {
        const char* what;
        DbSwitchJournal::Stage stage;
        bool was_running;
        bool dumping;            // killed before the data went aside: "db" holds the old data
        bool new_data_complete;  // "db" holds an initialised folder of the new server
        const char* want_owner;
        const char* want_version;
        SiteStatus want_status;
        const char* want_warning;
    };
    // The stage alone does not settle the way. "Restored" goes forward only when the new data
    // folder is complete; in the fourth row "db" is empty, so the old data returns with 10.11.19
    // although the stage says restored. The final status follows was_running in both directions.
    const Case cases[] = {
        {"set aside, new server half made", DbSwitchJournal::Stage::SetAside, true, false, true, "old", "10.11.19",
         SiteStatus::Running, "undone; it is on mariadb 10.11.19 again"},
        {"set aside, stopped site", DbSwitchJournal::Stage::SetAside, false, false, false, "old", "10.11.19",
         SiteStatus::Stopped, "undone"},
        {"restored", DbSwitchJournal::Stage::Restored, false, false, true, "new", "10.5.23", SiteStatus::Stopped,
         "to MariaDB 10.5.23 was finished"},
        {"restored, but the new folder is gone", DbSwitchJournal::Stage::Restored, true, false, false, "old",
         "10.11.19", SiteStatus::Running, "undone"},
        {"killed while the front stopped and the dump ran", DbSwitchJournal::Stage::SetAside, true, true, false,
         "old", "10.11.19", SiteStatus::Running, "undone; it is on mariadb 10.11.19 again"},
    };
    const fs::path dump = site_dir_ / journal_.dump;
    // Gives ".mariadb-10.11.19.sql.partial-x1y2" beside the dump, the name of a dump that was cut
    // short. It must be gone whichever way is taken.
    const fs::path partial = dump.parent_path() / ("." + dump.filename().string() + ".partial-x1y2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rounds share one site, so the folder is emptied first; otherwise a dump or data
        // folder kept by one case would change the next.
        fs::remove_all(site_dir_);
        fs::create_directories(site_dir_);
        write_text(dump, "-- a complete dump");
        write_text(partial, "-- half a dump");
        // While the dump runs nothing has been renamed and the record still names the old server.
        // In the other cases the old data is aside and the record already names the new one.
        if (c.dumping) {
            data_folder(site_dir_ / "db", "old");
            store_engine(journal_.from);
        } else {
            data_folder(site_dir_ / journal_.set_aside, "old");
            if (c.new_data_complete) data_folder(site_dir_ / "db", "new");
            else fs::create_directories(site_dir_ / "db");
            store_engine(journal_.to);
        }
        // The record says running in every case, so a site that ends stopped shows that the status
        // came from the journal.
        ASSERT_TRUE(ctx_->store.update_status(site_.id, SiteStatus::Running));
        journal_.stage = c.stage;
        journal_.was_running = c.was_running;
        ASSERT_TRUE(write_db_switch_journal(site_dir_, journal_));

        auto got = put_right_unfinished(*ctx_, stored(), site_dir_);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_THAT(got->front(), HasSubstr(c.want_warning));
        EXPECT_EQ(owner_of_db(), c.want_owner);
        EXPECT_EQ(stored().db_version, c.want_version);
        EXPECT_EQ(stored().status, c.want_status);
        EXPECT_FALSE(journal_left());
        EXPECT_TRUE(set_aside_folders(site_dir_).empty());
        // The dump stays in two cases: the switch was finished, or it died before the data went
        // aside. It goes in the three cases where data set aside was put back. The string_view is
        // needed because comparing two char pointers would compare addresses.
        EXPECT_EQ(fs::exists(dump), c.dumping || std::string_view(c.want_owner) == "new");
        EXPECT_FALSE(fs::exists(partial));
        // A second call finds nothing to do.
        EXPECT_EQ(put_right_unfinished(*ctx_, stored(), site_dir_).value(), std::vector<std::string>{});
    }
}

TEST_F(DbSwitchWayOut, NoFreshDataFolderWhileDataIsSetAside) {
    data_folder(site_dir_ / "db.mariadb-10.11.19-20260102T030405Z.bak", "old");
    // A missing "db" and an empty one count alike as no data directory. There is no journal here,
    // so the set-aside folder alone must stop the entry; going on could start the site on an empty
    // database while its real data lies beside it.
    for (bool empty_db : {false, true}) {
        if (empty_db) fs::create_directories(site_dir_ / "db");
        auto got = enter_site(*ctx_, site_.id);
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error().message(),
                    HasSubstr("blog has no data directory, but " +
                              (site_dir_ / "db.mariadb-10.11.19-20260102T030405Z.bak").string()));
    }
    // With live data in place the set-aside folder no longer blocks the site, and nothing is
    // reported as put right.
    data_folder(site_dir_ / "db", "live");
    auto entered = enter_site(*ctx_, site_.id);
    ASSERT_TRUE(entered) << entered.error().message();
    EXPECT_EQ(entered->put_right(), std::vector<std::string>{});
}

// A journal that cannot be read, or that names a dump other than the switch's own (a file outside
// the site folder, say), changes nothing: not the data, and not the file it names.
TEST_F(DbSwitchWayOut, AJournalThatCannotBeUsedStopsEverything) {
    // Inside the test's temporary folder but outside the site folder, so the test can tell whether
    // a path taken from the journal was followed.
    const fs::path elsewhere = dir_ / "home" / "thesis.tex";
    write_text(elsewhere, "years of work");
    // A copy with one wrong value: the stage is valid, so only the dump can cause the refusal.
    auto naming_elsewhere = journal_;
    naming_elsewhere.stage = DbSwitchJournal::Stage::Restored;
    naming_elsewhere.dump = elsewhere.string();
    for (bool parsable : {false, true}) {
        SCOPED_TRACE(parsable);
        fs::remove_all(site_dir_);
        data_folder(site_dir_ / "db", "live");
        // The writer accepts the foreign dump path; the refusal comes when the journal is read.
        // The other round leaves text that is not JSON at all.
        if (parsable) ASSERT_TRUE(write_db_switch_journal(site_dir_, naming_elsewhere));
        else write_text(db_switch_journal_path(site_dir_), "{ not json");
        auto got = enter_site(*ctx_, site_.id);
        ASSERT_FALSE(got);
        EXPECT_THAT(got.error().message(), HasSubstr("cannot be used"));
        EXPECT_EQ(owner_of_db(), "live");
        // The unusable journal stays in place, so a later entry is stopped as well instead of
        // going on as if no switch had been under way.
        EXPECT_TRUE(journal_left());
        EXPECT_EQ(read_text(elsewhere), "years of work");
    }
}

}  // namespace
}  // namespace fennox::ops
