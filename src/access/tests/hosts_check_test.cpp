#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/hosts_check.hpp"
#include "support.hpp"

namespace fennox::access::test {
namespace {

const std::string kBegin = "# BEGIN fennox managed block\n";
const std::string kEnd = "# END fennox managed block\n";

TEST(HostsLineNames, AWordBeforeTheCommentIsTheDomainByteForByte) {
    struct Case {
        const char* line;
        bool names;
    };
    const Case cases[] = {
        {"127.0.0.1 blog.local # site:7", true},
        {"127.0.0.1\tblog.local", true},
        {"127.0.0.1\xC2\xA0" "blog.local", true},   // a no-break space separates too
        {"blog.local", true},                        // a lone word counts, wherever it stands
        {"  blog.local  127.0.0.1", true},
        {"127.0.0.1 my-blog.local", false},          // a longer name that ends in the domain
        {"127.0.0.1 blog.local.test", false},
        {"127.0.0.1 Blog.Local", false},             // letter case matters
        {"127.0.0.1 other.local # blog.local", false},  // the comment does not count
        {"127.0.0.1 other.local #blog.local", false},
        {"#127.0.0.1 blog.local", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hosts_line_names("blog.local", c.line), c.names) << c.line;
}

TEST(HostsTextHasEntry, OnlyLinesFromTheFirstBeginMarkerOnCount) {
    struct Case {
        std::string name, text;
        bool has;
    };
    const std::vector<Case> cases = {
        {"inside the block", "127.0.0.1 localhost\n" + kBegin + "127.0.0.1 blog.local # site:7\n" + kEnd, true},
        {"marker with white space around it", "  # BEGIN fennox managed block \t\r\n127.0.0.1 blog.local # site:7\n", true},
        {"no begin marker, though a line names it", "127.0.0.1 blog.local\n" + kEnd, false},
        {"before the begin marker", "127.0.0.1 blog.local\n" + kBegin + "127.0.0.1 x.local # site:1\n" + kEnd, false},
        {"after the end marker", kBegin + "127.0.0.1 x.local # site:1\n" + kEnd + "127.0.0.1 blog.local\n", true},
        {"last line without a line end", kBegin + "127.0.0.1 blog.local # site:7", true},
        {"CRLF line ends", "127.0.0.1 localhost\r\n# BEGIN fennox managed block\r\n127.0.0.1 blog.local # site:7\r\n", true},
        {"marker behind a byte-order mark", "\xEF\xBB\xBF" + kBegin + "127.0.0.1 blog.local # site:7\n", false},
        {"marker in other letter case", "# begin fennox managed block\n127.0.0.1 blog.local\n", false},
        {"a longer name in the block", kBegin + "127.0.0.1 www.blog.local # site:7\n" + kEnd, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hosts_text_has_entry(c.text, "blog.local"), c.has) << c.name;
}

// The file fennox reads is the one its helper will write: the variable only where root starts the
// helper itself, for itself; an ordinary user's helper runs through sudo or pkexec and writes
// /etc/hosts.
TEST(HelperHostsPath, IsTheFileTheHelperFennoxStartsWillWrite) {
    struct Case {
        const char* name;
        bool root;
        const char* variable;  // nullptr: not set
        const char* path;
    };
    const Case cases[] = {
        {"root, the variable set", true, "/tmp/test-hosts", "/tmp/test-hosts"},
        {"root without the variable", true, nullptr, "/etc/hosts"},
        {"an ordinary user, the variable set", false, "/tmp/test-hosts", "/etc/hosts"},
        {"a variable that is not UTF-8", true, "/tmp/\xFF", "/etc/hosts"},
    };
    for (const auto& c : cases) {
        HelperHostsContext context;
        context.root = c.root;
        if (c.variable != nullptr) context.variable = c.variable;
        EXPECT_EQ(helper_hosts_path(context), std::filesystem::path(c.path)) << c.name;
    }
}

class HostsFileCheckTest : public AccessTest {
protected:
    void SetUp() override {
        AccessTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "the variable is fennox's hosts file only for root";
    }
    TempDir dir;
    std::filesystem::path hosts = dir / "hosts";
    ScopedEnv variable{"FENNOX_HOSTS_PATH", hosts.string()};
    ScopedEnv no_sudo{"SUDO_UID", std::nullopt};
    ScopedEnv no_pkexec{"PKEXEC_UID", std::nullopt};
};

TEST_F(HostsFileCheckTest, ReadsTheFileTheHelperWrites) {
    EXPECT_EQ(hosts_check_path(), hosts);
    write_text(hosts, kBegin + "127.0.0.1 blog.local # site:7\n" + kEnd);
    EXPECT_TRUE(hosts_has_entry("blog.local"));
    EXPECT_FALSE(hosts_has_entry("shop.local"));
    // A root shell that sudo or pkexec opened for an account keeps their variables; the helper that root's fennox
    // starts gets none of them, writes the variable's file, and so that is the one read.
    ScopedEnv sudo("SUDO_UID", "1000");
    ScopedEnv pkexec("PKEXEC_UID", "1000");
    EXPECT_EQ(hosts_check_path(), hosts);
}

TEST_F(HostsFileCheckTest, AFileThatCannotBeReadHasNoEntry) {
    EXPECT_FALSE(hosts_has_entry("blog.local"));  // missing
    EXPECT_EQ(read_hosts_check_file(), std::string());
    write_text(hosts, kBegin + "127.0.0.1 blog.local # site:\xFF\n");
    EXPECT_FALSE(hosts_has_entry("blog.local"));  // not UTF-8
    EXPECT_EQ(read_hosts_check_file(), std::nullopt);
    std::filesystem::remove(hosts);
    std::filesystem::create_directories(hosts);
    EXPECT_FALSE(hosts_has_entry("blog.local"));  // a folder
    EXPECT_EQ(read_hosts_check_file(), std::nullopt);
}

TEST(HostsCheckPath, IsTheSystemFileWithoutTheVariable) {
    ScopedEnv variable("FENNOX_HOSTS_PATH", std::nullopt);
    EXPECT_EQ(hosts_check_path(), "/etc/hosts");
}

}  // namespace
}  // namespace fennox::access::test
