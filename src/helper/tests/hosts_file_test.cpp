#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/elevation.hpp"
#include "helper/hosts_file.hpp"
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
    return run_helper_exe(args, {{"FENNOX_HOSTS_PATH", hosts.string()}}, umask_value);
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

TEST(HostsFile, TemporaryFileReplacesTheExtension) {
    EXPECT_EQ(hosts_temp_path("/etc/hosts"), fs::path("/etc/hosts.fennox.tmp"));
    EXPECT_EQ(hosts_temp_path("/x/hosts.txt"), fs::path("/x/hosts.fennox.tmp"));
    EXPECT_EQ(hosts_temp_path("/x/a.b.txt"), fs::path("/x/a.b.fennox.tmp"));
    EXPECT_EQ(hosts_temp_path("/x/.hosts"), fs::path("/x/.hosts.fennox.tmp"));
}

TEST(HostsFile, ALinkAtTheTemporaryNameIsNotFollowed) {
    TempDir dir;
    const fs::path hosts = dir / "hosts.txt";
    const fs::path victim = dir / "victim";
    test::write_file(victim, "keep me\n");
    fs::create_symlink(victim, dir / "hosts.fennox.tmp");
    const auto run = add(hosts, "1", {"a.local"});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_NE(run.out.find(R"("code":"hosts_io")"), std::string::npos);
    EXPECT_EQ(test::read_file(victim), "keep me\n");
    EXPECT_FALSE(fs::exists(hosts));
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

// Containers bind-mount /etc/hosts: it cannot be replaced by a rename, only rewritten in place.
TEST(HostsFile, BindMountedHostsFileIsRewrittenInPlace) {
    if (!test::running_as_root()) GTEST_SKIP() << "bind mounts need root";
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
    const std::string expected =
        "127.0.0.1 localhost\n# BEGIN fennox managed block\n127.0.0.1 b.local # site:2\n# END fennox managed block\n";
    EXPECT_EQ(test::read_file(hosts), expected);
    EXPECT_EQ(test::read_file(source), expected);  // the mounted file itself changed
    EXPECT_FALSE(fs::exists(dir / "hosts.fennox.tmp"));

    // Shrinking in place leaves no tail of the longer text.
    const auto removed = run_helper_exe({"remove-hosts-entry", "--site-id", "2"}, {{"FENNOX_HOSTS_PATH", hosts.string()}});
    EXPECT_EQ(removed.exit_code, 0);
    EXPECT_EQ(test::read_file(source), "127.0.0.1 localhost\n");
}

TEST(HostsFile, PathComesFromTheEnvironmentOnlyWhenNotElevated) {
    const EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "FENNOX_HOSTS_PATH") return "/tmp/elsewhere";
        return std::nullopt;
    };
    EXPECT_EQ(hosts_file_path(Elevation{}, env), fs::path("/tmp/elsewhere"));
    Elevation elevated;
    elevated.elevated = true;
    EXPECT_EQ(hosts_file_path(elevated, env), fs::path("/etc/hosts"));
    const EnvLookup none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(hosts_file_path(Elevation{}, none), fs::path("/etc/hosts"));
    const EnvLookup not_unicode = [](const std::string&) -> std::optional<std::string> { return "/tmp/\xFF"; };
    EXPECT_EQ(hosts_file_path(Elevation{}, not_unicode), fs::path("/etc/hosts"));
}

}  // namespace
}  // namespace fennox::helper
