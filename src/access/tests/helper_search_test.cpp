/*
 * Builds helper files, folders and links in a temporary directory and checks which path the search
 * returns, or which places its error message lists. All tests but the last hand find_helper_in an
 * explicit HelperSearch; the last calls find_helper, which takes its inputs from FENNOX_HELPER and
 * the running executable. The order being held is the variable's path, then three places derived
 * from the program's own path, then the PATH folders. A test adds or removes files between
 * searches, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include "access/helper_search.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace fennox::elevate;

namespace fennox::access::test {
namespace {

class HelperSearchTest : public AccessTest {
protected:
    // Only the folder is made, never the program file in it: the search works from the program's
    // path alone.
    HelperSearchTest() { fs::create_directories(prefix() / "bin"); }

    // Our "program" lives in prefix/bin; the places the search may find the helper in are below.
    fs::path prefix() const { return dir.path() / "prefix"; }
    fs::path program() const { return prefix() / "bin" / "fennox"; }
    fs::path path_folder() const { return dir.path() / "on-path"; }

    // The first PATH folder does not exist, so a search that gets as far as PATH has to pass over
    // it to reach path_folder().
    HelperSearch search(std::optional<std::string> variable) const {
        return HelperSearch{std::move(variable), program(), "/nonexistent:" + path_folder().string()};
    }

    std::string not_installed(const std::vector<fs::path>& looked_in) const {
        std::string listed;
        // The separator is added only once listed holds text, so an empty first path leaves no
        // trace: an empty path followed by a and b gives "a, b", not ", a, b".
        for (const auto& p : looked_in) listed += (listed.empty() ? "" : ", ") + p.string();
        return "the privileged helper (fennox-helper) is not installed; looked in " + listed;
    }

    TempDir dir;
};

TEST_F(HelperSearchTest, CandidatesAreTriedInOrderAndTheFirstFileWins) {
    const fs::path beside = prefix() / "bin" / "fennox-helper";
    const fs::path libexec = prefix() / "bin" / "libexec" / "fennox-helper";
    const fs::path up_libexec = prefix() / "libexec" / "fennox-helper";
    const fs::path on_path = path_folder() / "fennox-helper";
    const fs::path named = dir / "named-helper";
    // Each row adds one more place, from the last to the first in search order.
    struct Row {
        fs::path created;
        std::optional<std::string> variable;
        fs::path expected;
    };
    // Files of earlier rows stay in place, so each new one must win over all before it: at the
    // third row on_path, up_libexec and libexec all exist, and libexec is expected. In another row
    // order, a file created earlier would win and the later rows would fail.
    const std::vector<Row> rows = {
        {on_path, std::nullopt, on_path},
        {up_libexec, std::nullopt, up_libexec},
        {libexec, std::nullopt, libexec},
        {beside, std::nullopt, beside},
        {named, named.string(), named},
    };
    for (const auto& row : rows) {
        write_script(row.created, "exit 0\n");
        const auto found = find_helper_in(search(row.variable));
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, row.expected);
    }
}

TEST_F(HelperSearchTest, AVariableNamingAFolderOrNothingIsListedFirstAndTheSearchGoesOn) {
    fs::create_directories(dir / "a-folder");
    // None of the three values names a file: one is an existing folder, one a missing path, one an
    // empty string. Each search then runs through the program's three places and PATH without a
    // find.
    for (const std::string& variable : {(dir / "a-folder").string(), (dir / "missing").string(), std::string()}) {
        const auto found = find_helper_in(search(variable));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message,
                  not_installed({variable, prefix() / "bin" / "fennox-helper", prefix() / "bin" / "libexec" / "fennox-helper",
                                 prefix() / "libexec" / "fennox-helper"}));
        // Without a hint, display() has nothing to append and equals the plain message.
        EXPECT_EQ(found.error().hint, std::nullopt);
        EXPECT_EQ(found.error().display(), found.error().message);
    }
    write_script(prefix() / "libexec" / "fennox-helper", "exit 0\n");
    // The prefix's libexec folder is named without the "..", as hints and sudo rules name it.
    const auto found = find_helper_in(search((dir / "a-folder").string()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string(), (prefix() / "libexec" / "fennox-helper").string());
}

TEST_F(HelperSearchTest, PathFoldersAreSearchedButNeverListed) {
    // With neither a variable nor a program, PATH is the only place left, so the list after
    // "looked in" stays empty although a folder was searched.
    HelperSearch without_program{std::nullopt, std::nullopt, path_folder().string()};
    const auto missing = find_helper_in(without_program);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "the privileged helper (fennox-helper) is not installed; looked in ");

    // A folder of the helper's name on PATH does not count either.
    fs::create_directories(path_folder() / "fennox-helper");
    EXPECT_FALSE(find_helper_in(without_program));
    // The folder has to go before the script can take its name; fs::remove deletes a folder only
    // when it is empty, as this one is.
    fs::remove(path_folder() / "fennox-helper");
    write_script(path_folder() / "fennox-helper", "exit 0\n");
    EXPECT_EQ(find_helper_in(without_program), path_folder() / "fennox-helper");
}

TEST_F(HelperSearchTest, ALinkToTheHelperCounts) {
    write_script(dir / "real-helper", "exit 0\n");
    fs::create_directories(prefix() / "bin");
    fs::create_symlink(dir / "real-helper", prefix() / "bin" / "fennox-helper");
    // The result is the link's own path, not the path of real-helper that it points to.
    EXPECT_EQ(find_helper_in(search(std::nullopt)), prefix() / "bin" / "fennox-helper");
}

TEST_F(HelperSearchTest, TheProcessSearchReadsTheVariableAndOurOwnProgram) {
    write_script(dir / "helper", "exit 0\n");
    {
        ScopedEnv variable("FENNOX_HELPER", (dir / "helper").string());
        EXPECT_EQ(find_helper(), dir / "helper");
    }
    ScopedEnv variable("FENNOX_HELPER", (dir / "missing").string());
    // Keeps a helper installed on this machine's PATH from being found. The test also needs the
    // three places around its own executable to hold no helper.
    ScopedEnv path("PATH", "/nonexistent");
    const auto found = find_helper();
    ASSERT_FALSE(found);
    // The test program's own folder is the next place looked in.
    const fs::path own = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(found.error().message, not_installed({dir / "missing", own / "fennox-helper", own / "libexec" / "fennox-helper",
                                                    own.parent_path() / "libexec" / "fennox-helper"}));
}

}  // namespace
}  // namespace fennox::access::test
