#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/hosts_check.hpp"
#include "access/site_hosts.hpp"
#include "support.hpp"
#include "world.hpp"

namespace fennox::access::test {
namespace {

const std::string kBegin = "# BEGIN fennox managed block\n";
const std::string kEnd = "# END fennox managed block\n";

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
    // Site 7 of a data folder without an owner id: a line keyed "7" alone is its entry.
    static Site site(const std::string& domain) {
        Site site;
        site.id = 7;
        site.domain = domain;
        return site;
    }

    TempDir dir;
    Paths paths = paths_below(dir / "world");
    std::filesystem::path hosts = dir / "hosts";
    ScopedEnv variable{"FENNOX_HOSTS_PATH", hosts.string()};
    ScopedEnv no_sudo{"SUDO_UID", std::nullopt};
    ScopedEnv no_pkexec{"PKEXEC_UID", std::nullopt};
};

TEST_F(HostsFileCheckTest, ReadsTheFileTheHelperWrites) {
    EXPECT_EQ(hosts_check_path(), hosts);
    write_text(hosts, kBegin + "127.0.0.1 blog.local # site:7\n" + kEnd);
    EXPECT_EQ(read_site_hosts(paths, site("blog.local")).entry, SiteHostsEntry::Older);
    EXPECT_EQ(read_site_hosts(paths, site("shop.local")).entry, SiteHostsEntry::None);
    // A root shell that sudo or pkexec opened for an account keeps their variables; the helper that root's fennox
    // starts gets none of them, writes the variable's file, and so that is the one read.
    ScopedEnv sudo("SUDO_UID", "1000");
    ScopedEnv pkexec("PKEXEC_UID", "1000");
    EXPECT_EQ(hosts_check_path(), hosts);
}

TEST_F(HostsFileCheckTest, AFileThatCannotBeReadHasNoEntry) {
    const SiteHosts nothing;
    EXPECT_EQ(read_site_hosts(paths, site("blog.local")), nothing);  // missing
    EXPECT_EQ(read_hosts_check_file(), std::string());
    write_text(hosts, kBegin + "127.0.0.1 blog.local # site:7\n# \xFF\n" + kEnd);
    EXPECT_EQ(read_site_hosts(paths, site("blog.local")), nothing);  // not UTF-8
    EXPECT_EQ(read_hosts_check_file(), std::nullopt);
    std::filesystem::remove(hosts);
    std::filesystem::create_directories(hosts);
    EXPECT_EQ(read_site_hosts(paths, site("blog.local")), nothing);  // a folder
    EXPECT_EQ(read_hosts_check_file(), std::nullopt);
}

TEST(HostsCheckPath, IsTheSystemFileWithoutTheVariable) {
    ScopedEnv variable("FENNOX_HOSTS_PATH", std::nullopt);
    EXPECT_EQ(hosts_check_path(), "/etc/hosts");
}

}  // namespace
}  // namespace fennox::access::test
