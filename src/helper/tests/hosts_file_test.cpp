#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include "helper/elevation.hpp"
#include "helper/hosts_file.hpp"
#include "private_system.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::run_helper_exe;
using test::TempDir;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

test::ExeRun add(const fs::path& hosts, const std::string& site, const std::vector<std::string>& names,
                 std::optional<mode_t> umask_value = std::nullopt) {
    std::vector<std::string> args{"add-hosts-entry", "--site-id", site};
    for (const auto& n : names) {
        args.push_back("--hostname");
        args.push_back(n);
    }
    return run_helper_exe(args, {{"FENNOX_TEST_HOSTS_PATH", hosts.string()}}, umask_value);
}

const std::string ok_changed = R"({"status":"ok","action":"add-hosts-entry","changed":true,"detail":null})"
                               "\n";
const std::string ok_unchanged = R"({"status":"ok","action":"add-hosts-entry","changed":false,"detail":null})"
                                 "\n";

TEST(HostsFile, RerunReportsUnchangedAndLeavesTheFileUntouched) {
    TempDir dir;
    const fs::path hosts = dir / "hosts";
    test::write_file(hosts, "127.0.0.1 localhost\n");
    const auto first = add(hosts, "4", {"blog.local"});
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out, ok_changed);
    EXPECT_EQ(first.err, "");

    const struct stat before = stat_of(hosts);
    ::usleep(20000);  // a rewrite would show a later modification time
    const auto second = add(hosts, "4", {"blog.local"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, ok_unchanged);
    const struct stat after = stat_of(hosts);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(HostsFile, RewriteKeepsModeUnderARestrictiveUmask) {
    TempDir dir;
    const fs::path hosts = dir / "hosts";
    test::write_file(hosts, "127.0.0.1 localhost\n", 0644);
    EXPECT_EQ(add(hosts, "1", {"a.local"}, 077).exit_code, 0);
    EXPECT_EQ(stat_of(hosts).st_mode & 07777, 0644u);

    test::write_file(hosts, "127.0.0.1 localhost\n", 0640);
    EXPECT_EQ(add(hosts, "1", {"a.local"}, 077).exit_code, 0);
    EXPECT_EQ(stat_of(hosts).st_mode & 07777, 0640u);

    // A new hosts file is readable by everyone, as a hosts file must be.
    const fs::path fresh = dir / "fresh";
    EXPECT_EQ(add(fresh, "1", {"a.local"}, 077).exit_code, 0);
    EXPECT_EQ(stat_of(fresh).st_mode & 07777, 0644u);
}

TEST(HostsFile, RewriteKeepsTheOwner) {
    if (!test::running_as_root()) GTEST_SKIP() << "changing a file's owner needs root";
    TempDir dir;
    const fs::path hosts = dir / "hosts";
    test::write_file(hosts, "127.0.0.1 localhost\n");
    ASSERT_EQ(::chown(hosts.c_str(), 65534, 65534), 0);
    EXPECT_EQ(add(hosts, "1", {"a.local"}).exit_code, 0);
    const struct stat st = stat_of(hosts);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// A minimal system has no hosts file: the first entry makes one, readable by everyone and root's alone, even when
// the run has an ordinary user's group (a set-uid start keeps it).
TEST(HostsFile, ANewFileMadeWithRootRightsIsRoots) {
    if (!test::running_as_root()) GTEST_SKIP() << "a run with root rights needs root";
    TempDir dir;
    const fs::path hosts = dir / "hosts";
    const auto r = test::spawn_program(test::helper_under_test, {"add-hosts-entry", "--site-id", "1", "--hostname",
                                                                 "a.local"},
                                       {.env = {{"FENNOX_TEST_HOSTS_PATH", hosts.string()}},
                                        .umask = 077,
                                        .group = test::nobody})
                       .wait();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(test::read_file(hosts), "# BEGIN fennox managed block\n127.0.0.1 a.local # site:1" +
                                          test::account_record(0) + "\n# END fennox managed block\n");
    const struct stat st = stat_of(hosts);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
}

TEST(HostsFile, TemporaryFileReplacesTheExtension) {
    EXPECT_EQ(hosts_temp_path("/etc/hosts"), fs::path("/etc/hosts.fennox.tmp"));
    EXPECT_EQ(hosts_temp_path("/x/hosts.txt"), fs::path("/x/hosts.fennox.tmp"));
    EXPECT_EQ(hosts_temp_path("/x/a.b.txt"), fs::path("/x/a.b.fennox.tmp"));
    EXPECT_EQ(hosts_temp_path("/x/.hosts"), fs::path("/x/.hosts.fennox.tmp"));
}

// Runs take turns under the lock, so whatever stands at the temporary name was left by a run that died: it is
// removed, never written through.
TEST(HostsFile, ALeftoverAtTheTemporaryNameIsRemovedNotFollowed) {
    TempDir dir;
    const fs::path hosts = dir / "hosts.txt";
    const fs::path temp = dir / "hosts.fennox.tmp";
    const fs::path victim = dir / "victim";
    const std::string expected = "# BEGIN fennox managed block\n127.0.0.1 a.local # site:1" +
                                 test::account_record(::getuid()) + "\n# END fennox managed block\n";
    test::write_file(victim, "keep me\n");

    fs::create_symlink(victim, temp);
    auto run = add(hosts, "1", {"a.local"});
    EXPECT_EQ(run.out, ok_changed);
    EXPECT_EQ(test::read_file(hosts), expected);
    EXPECT_EQ(test::read_file(victim), "keep me\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(hosts)));

    fs::remove(hosts);
    test::write_file(temp, "127.0.0.1 half-writ");
    run = add(hosts, "1", {"a.local"});
    EXPECT_EQ(run.out, ok_changed);
    EXPECT_EQ(test::read_file(hosts), expected);
    EXPECT_FALSE(fs::exists(temp));

    // A folder there is not something a run leaves: the write fails and the hosts file stays.
    fs::create_directory(temp);
    run = add(hosts, "2", {"b.local"});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_NE(run.out.find("Is a directory (os error 21)"), std::string::npos) << run.out;
    EXPECT_EQ(test::read_file(hosts), expected);
}

TEST(HostsFile, TheLockFileIsPrivateAndStays) {
    TempDir dir;
    const fs::path hosts = dir / "hosts";
    EXPECT_EQ(add(hosts, "1", {"a.local"}, 0).out, ok_changed);  // even under a umask that hides nothing
    EXPECT_EQ(stat_of(dir / "hosts.fennox.lock").st_mode & 07777, 0600u);
    // A removal from a file that does not exist, in a folder that does not exist, still needs no lock.
    const auto run = run_helper_exe({"remove-hosts-entry", "--site-id", "1"},
                                    {{"FENNOX_TEST_HOSTS_PATH", (dir / "missing" / "hosts").string()}});
    EXPECT_EQ(run.out, R"({"status":"ok","action":"remove-hosts-entry","changed":false,"detail":null})"
                       "\n");
}

TEST(HostsFile, ReadFailuresAnswerHostsIoAndWriteNothing) {
    TempDir dir;
    const fs::path folder = dir / "hosts";
    fs::create_directory(folder);
    auto run = add(folder, "1", {"a.local"});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, R"J({"status":"error","action":"add-hosts-entry","code":"hosts_io","message":"Is a directory (os error 21)"})J"
                       "\n");

    const fs::path binary = dir / "binary";
    test::write_file(binary, "127.0.0.1 \xFF\n");
    run = add(binary, "1", {"a.local"});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, R"({"status":"error","action":"add-hosts-entry","code":"hosts_io","message":"stream did not contain valid UTF-8"})"
                       "\n");
    EXPECT_EQ(test::read_file(binary), "127.0.0.1 \xFF\n");
}

TEST(HostsFile, WriteFailureAnswersHostsIo) {
    TempDir dir;
    const auto run = add(dir / "missing" / "hosts", "1", {"a.local"});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, R"J({"status":"error","action":"add-hosts-entry","code":"hosts_io","message":"No such file or directory (os error 2)"})J"
                       "\n");
}

// Containers bind-mount /etc/hosts: it cannot be replaced by a rename, only rewritten in place. The mount is
// made inside a private mount namespace.
TEST(HostsFile, BindMountedHostsFileIsRewrittenInPlace) {
    test::PrivateSystem system;
    if (!system.unavailable().empty()) GTEST_SKIP() << system.unavailable();
    TempDir dir;
    const fs::path source = dir / "real-hosts";
    const fs::path hosts = dir / "hosts";
    test::write_file(source, "127.0.0.1 localhost\r\n");
    test::write_file(hosts, "");
    if (::mount(source.c_str(), hosts.c_str(), nullptr, MS_BIND, nullptr) != 0) GTEST_SKIP() << "bind mount refused";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{hosts};

    const auto run = add(hosts, "2", {"b.local"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, ok_changed);
    const std::string expected = "127.0.0.1 localhost\n# BEGIN fennox managed block\n127.0.0.1 b.local # site:2" +
                                 test::account_record(::getuid()) + "\n# END fennox managed block\n";
    EXPECT_EQ(test::read_file(hosts), expected);
    EXPECT_EQ(test::read_file(source), expected);  // the mounted file itself changed
    EXPECT_FALSE(fs::exists(dir / "hosts.fennox.tmp"));

    // Shrinking in place leaves no tail of the longer text.
    const auto removed =
        run_helper_exe({"remove-hosts-entry", "--site-id", "2"}, {{"FENNOX_TEST_HOSTS_PATH", hosts.string()}});
    EXPECT_EQ(removed.exit_code, 0);
    EXPECT_EQ(test::read_file(source), "127.0.0.1 localhost\n");
}

// A hosts file whose owner the run cannot keep is rewritten in place. When that is cut short (here by a file-size
// limit, in an unprivileged run that nothing lifts), the old text goes back and the reply is no ok.
TEST(HostsFile, AnInPlaceRewriteCutShortPutsTheOldTextBack) {
    if (!test::running_as_root()) GTEST_SKIP() << "a hosts file of another owner needs root to set up";
    TempDir dir;
    const fs::path hosts = dir / "hosts";
    test::write_file(hosts, "127.0.0.1 localhost\n", 0666);  // root's, writable by the run
    ASSERT_EQ(::chown(dir.path().c_str(), test::nobody, test::nobody), 0);
    test::SpawnOptions limited{.env = {{"FENNOX_TEST_HOSTS_PATH", hosts.string()}},
                               .user = test::nobody,
                               .limits = {{RLIMIT_FSIZE, {40, 40}}},
                               .ignored_signals = {SIGXFSZ}};
    const auto run = test::spawn_program(test::helper_under_test,
                                         {"add-hosts-entry", "--site-id", "3", "--hostname", "c.local"}, limited)
                         .wait();
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, R"J({"status":"error","action":"add-hosts-entry","code":"hosts_io","message":"File too large (os error 27)"})J"
                       "\n");
    EXPECT_EQ(test::read_file(hosts), "127.0.0.1 localhost\n");
    EXPECT_EQ(stat_of(hosts).st_uid, 0u);
    EXPECT_FALSE(fs::exists(dir / "hosts.fennox.tmp"));
}

// The variable aims the run at a file of the caller's choosing unless the caller only borrowed the rights it runs
// with: root acting for itself (started directly, or through a launcher that names root), and an ordinary user,
// may; sudo, pkexec, set-id and capability starts for another account may not (`detect_elevation`, the one rule
// of every decision an elevated run makes differently).
TEST(HostsFile, PathComesFromTheEnvironmentUnlessElevatedFromAnotherUser) {
    auto env_with = [](std::map<std::string, std::string> vars) -> EnvLookup {
        vars["FENNOX_HOSTS_PATH"] = "/tmp/elsewhere";
        return [vars](const std::string& name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    const ProcessRights user{1000, 1000, 1000, 1000, false, false};
    const ProcessRights root{0, 0, 0, 0, false, true};
    struct Case {
        std::string name;
        ProcessRights rights;
        std::map<std::string, std::string> vars;
        fs::path path;
    };
    const std::vector<Case> cases{
        {"an ordinary user", user, {}, "/tmp/elsewhere"},
        {"root starting it itself", root, {}, "/tmp/elsewhere"},
        {"root without capabilities", {0, 0, 0, 0, false, false}, {}, "/tmp/elsewhere"},
        // Capabilities make the run elevated for its data-folder checks and its lines, and so for its hosts file.
        {"ambient capabilities", {1000, 1000, 1000, 1000, false, true}, {}, "/etc/hosts"},
        {"root through sudo", root, {{"SUDO_UID", "1000"}}, "/etc/hosts"},
        {"root through sudo from root", root, {{"SUDO_UID", "0"}}, "/tmp/elsewhere"},
        {"root through pkexec from root", root, {{"PKEXEC_UID", "0"}}, "/tmp/elsewhere"},
        {"root through sudo from root, PKEXEC_UID naming an account", root, {{"SUDO_UID", "0"}, {"PKEXEC_UID", "1000"}},
         "/etc/hosts"},
        {"root through pkexec", root, {{"PKEXEC_UID", "1000"}}, "/etc/hosts"},
        {"root through sudo, PKEXEC_UID passed through", root, {{"SUDO_UID", "1000"}, {"PKEXEC_UID", "0"}},
         "/etc/hosts"},
        // Its environment is the user's own to set, and the run can write only what the user could.
        {"an ordinary user named by SUDO_UID", user, {{"SUDO_UID", "1000"}}, "/tmp/elsewhere"},
        {"set-uid", {1000, 0, 1000, 1000, true, true}, {}, "/etc/hosts"},
        {"set-gid", {1000, 1000, 1000, 0, true, false}, {}, "/etc/hosts"},
        {"file capabilities", {1000, 1000, 1000, 1000, true, true}, {}, "/etc/hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EnvLookup env = env_with(c.vars);
        EXPECT_EQ(hosts_file_path(detect_elevation(c.rights, env), env), c.path);
    }
    const EnvLookup none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(hosts_file_path(detect_elevation(user, none), none), fs::path("/etc/hosts"));
    EXPECT_EQ(hosts_file_path(detect_elevation(root, none), none), fs::path("/etc/hosts"));
    const EnvLookup not_unicode = [](const std::string&) -> std::optional<std::string> { return "/tmp/\xFF"; };
    EXPECT_EQ(hosts_file_path(detect_elevation(user, not_unicode), not_unicode), fs::path("/etc/hosts"));
}

}  // namespace
}  // namespace fennox::helper
