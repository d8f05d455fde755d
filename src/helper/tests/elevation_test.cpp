#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/caller_rights.hpp"
#include "helper/capability_state.hpp"
#include "helper/elevation.hpp"
#include "helper/path_walk.hpp"
#include "helper/process.hpp"
#include "helper/trust_store.hpp"
#include "private_system.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::TempDir;

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

ProcessRights user_rights(uid_t uid) { return ProcessRights{uid, uid, uid, uid, false, false}; }
ProcessRights root_rights() { return ProcessRights{0, 0, 0, 0, false, true}; }
ProcessRights set_uid_rights(uid_t caller) { return ProcessRights{caller, 0, caller, caller, true, true}; }

// Who invoked the run, told by the way it was started: the real uid of a set-id start, else sudo's own variable
// when sudo started it (it sets SUDO_UID itself, and pkexec would have cleared it), else pkexec's. A variable the
// caller passed through a sudo rule that keeps the environment names nobody.
TEST(DetectElevation, KnowsWhoInvokedTheRunFromTheLauncherThatStartedIt) {
    constexpr uid_t unknown = static_cast<uid_t>(-1);
    struct Case {
        std::string name;
        ProcessRights rights;
        std::map<std::string, std::string> env;
        bool elevated;
        uid_t uid;  // `unknown`: elevated by a user it cannot name
    };
    const std::vector<Case> cases{
        // An ordinary user is not elevated, whatever the environment claims.
        {"an ordinary user named by SUDO_UID", user_rights(1000), {{"SUDO_UID", "1234"}}, false, unknown},
        {"an ordinary user named by PKEXEC_UID", user_rights(1000), {{"PKEXEC_UID", "0"}}, false, unknown},
        {"plain root", root_rights(), {}, false, unknown},
        {"sudo", root_rights(), {{"SUDO_UID", "1234"}}, true, 1234},
        {"pkexec", root_rights(), {{"PKEXEC_UID", "1235"}}, true, 1235},
        // Root through a launcher acts for itself, as without one: it may name any account's files.
        {"sudo from root", root_rights(), {{"SUDO_UID", "0"}}, false, unknown},
        {"pkexec from root", root_rights(), {{"PKEXEC_UID", "0"}}, false, unknown},
        {"sudo from root with PKEXEC_UID naming root too", root_rights(), {{"SUDO_UID", "0"}, {"PKEXEC_UID", "00"}},
         false, unknown},
        // Under sudo only sudo's variable names the caller: a PKEXEC_UID beside it may agree, never decide.
        {"sudo with PKEXEC_UID naming the same user", root_rights(), {{"SUDO_UID", "1234"}, {"PKEXEC_UID", "01234"}},
         true, 1234},
        {"sudo with PKEXEC_UID naming another user", root_rights(), {{"SUDO_UID", "1234"}, {"PKEXEC_UID", "1235"}},
         true, unknown},
        {"sudo with PKEXEC_UID naming root", root_rights(), {{"SUDO_UID", "1234"}, {"PKEXEC_UID", "0"}}, true,
         unknown},
        {"sudo from root with PKEXEC_UID naming a user", root_rights(), {{"SUDO_UID", "0"}, {"PKEXEC_UID", "1234"}},
         true, unknown},
        {"sudo with an unreadable PKEXEC_UID", root_rights(), {{"SUDO_UID", "1234"}, {"PKEXEC_UID", "x"}}, true,
         unknown},
        {"pkexec with an unreadable SUDO_UID", root_rights(), {{"SUDO_UID", "x"}, {"PKEXEC_UID", "1234"}}, true,
         unknown},
        // An unreadable invoking user: every path is refused.
        {"SUDO_UID not a number", root_rights(), {{"SUDO_UID", "12ab"}}, true, unknown},
        {"SUDO_UID naming no account", root_rights(), {{"SUDO_UID", "4294967295"}}, true, unknown},
        {"PKEXEC_UID empty", root_rights(), {{"PKEXEC_UID", ""}}, true, unknown},
        // A set-uid start: the real uid is the invoking user, whatever the variables claim.
        {"set-uid", set_uid_rights(1000), {{"SUDO_UID", "0"}, {"PKEXEC_UID", "1"}}, true, 1000},
        // So is a start that gained only a group or capabilities.
        {"set-gid", ProcessRights{1000, 1000, 1000, 0, true, false}, {}, true, 1000},
        {"file capabilities", ProcessRights{1000, 1000, 1000, 1000, true, true}, {}, true, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Elevation e = detect_elevation(c.rights, env_of(c.env));
        EXPECT_EQ(e.elevated, c.elevated);
        EXPECT_EQ(e.user_known, c.uid != unknown);
        if (c.uid != unknown) {
            EXPECT_EQ(e.uid, c.uid);
        }
        // Whom the hosts lines of the run record: the invoking user of an elevated run, else the user the process
        // runs as; none when the elevated run cannot name its user.
        const auto account = acting_account(e, c.rights);
        if (!c.elevated) {
            EXPECT_EQ(account, c.rights.real_uid);
        } else if (c.uid == unknown) {
            EXPECT_EQ(account, std::nullopt);
        } else {
            EXPECT_EQ(account, c.uid);
        }
    }
}

TEST(ProcessPrivilege, OnlyAUserWithNothingButTheirOwnRightsHoldsNone) {
    EXPECT_FALSE(holds_privilege(user_rights(1000)));
    EXPECT_TRUE(holds_privilege(root_rights()));
    EXPECT_TRUE(holds_privilege(ProcessRights{0, 0, 0, 0, false, false}));  // root without capabilities
    EXPECT_TRUE(holds_privilege(set_uid_rights(1000)));
    EXPECT_TRUE(holds_privilege(ProcessRights{1000, 1000, 1000, 50, false, false}));  // set-gid
    EXPECT_TRUE(holds_privilege(ProcessRights{1000, 1000, 1000, 1000, true, false}));  // secure execution
    EXPECT_TRUE(holds_privilege(ProcessRights{1000, 1000, 1000, 1000, false, true}));  // ambient capabilities
    // This test process: root exactly when it runs as root.
    EXPECT_EQ(holds_privilege(current_process_rights()), test::running_as_root());
}

// Runs as root with SUDO_UID naming the unprivileged user `nobody`, whose data folder the test lays out in a place
// of its own choosing, as a custom XDG_DATA_HOME would put it: sudo drops that variable, and nobody's passwd entry
// names another home, so only the path arguments themselves tell where the folder is. Every refusal must leave the
// machine unchanged.
class ElevatedRun : public test::PrivateSystemTest {
protected:
    static constexpr uid_t user = test::nobody;

    void SetUp() override {
        PrivateSystemTest::SetUp();
        if (IsSkipped()) return;
        // The way to the data folder is open to its user, as a home folder is.
        fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
        fs::create_directories(data_ / "ca");
        fs::create_directories(runtime_);
        test::write_file(cert_, pem_);
        fs::copy_file("/usr/sbin/nginx", nginx_);
        for (const fs::path& p : {data_.parent_path(), data_, data_ / "ca", cert_, data_ / "runtimes",
                                  data_ / "runtimes" / "nginx", runtime_, nginx_}) {
            ASSERT_EQ(::lchown(p.c_str(), user, user), 0) << p;
        }
        fs::permissions(data_, fs::perms::owner_all);
        fs::create_directories(trust_);
    }

    // The installed program, as sudo starts it for `nobody`; the variables that once aimed it elsewhere are set
    // too (XDG_DATA_HOME at a folder that is not the data folder's), and must change nothing.
    test::ExeRun run(const std::vector<std::string>& args, const std::string& sudo_uid = std::to_string(user)) const {
        return test::run_installed_helper(args, {.env = {{"SUDO_UID", sudo_uid},
                                                         {"SUDO_USER", "nobody"},
                                                         {"XDG_DATA_HOME", (dir_ / "xdg").string()},
                                                         {"FENNOX_TRUST_DIR", trust_.string()},
                                                         {"FENNOX_TRUST_UPDATE_CMD", "/bin/true"},
                                                         {"FENNOX_HOSTS_PATH", (dir_ / "hosts").string()}}});
    }

    test::ExeRun install(const fs::path& cert) const {
        return run({"install-ca", "--cert-path", cert.string(), "--friendly-name", "x"});
    }

    static std::string invalid(const std::string& action, const std::string& message) {
        return R"({"status":"error","action":")" + action + R"(","code":"invalid_argument","message":")" + message +
               "\"}\n";
    }

    // Nothing reached a trust store: neither the one the environment named nor the system's (private) one.
    void expect_no_install() const {
        EXPECT_TRUE(fs::is_empty(trust_));
        EXPECT_FALSE(fs::exists(fs::path(system_trust_dir) / trust_file_name(test::thumbprint_of_pem(pem_))));
    }

    TempDir dir_;
    fs::path data_ = dir_ / "custom data" / "fennox";
    fs::path cert_ = data_ / "ca" / "rootCA.pem";
    fs::path runtime_ = data_ / "runtimes" / "nginx" / "1.30.4";
    fs::path nginx_ = runtime_ / "nginx";
    fs::path trust_ = dir_ / "trust";
    std::string pem_ = test::make_cert_pem();
};

TEST_F(ElevatedRun, RefusesACertificateOutsideTheUsersDataFolder) {
    const fs::path other = dir_ / "other" / "fennox";  // a "fennox" folder, not the user's
    const fs::path outside = other / "ca" / "rootCA.pem";
    test::write_file(outside, pem_);
    ASSERT_EQ(::chown(outside.c_str(), user, user), 0);
    auto r = install(outside);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path: the fennox data folder is not owned by the invoking user: " +
                                               other.string()));

    // Reached through a link, it is named as the caller named it.
    const fs::path alias = dir_ / "alias";
    fs::create_directory_symlink(other, alias);
    r = install(alias / "ca" / "rootCA.pem");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path: the fennox data folder is not owned by the invoking user: " +
                                               alias.string()));
    expect_no_install();
}

// A folder only root may enter: the answer for a file in it is the same whether the file exists or not, for each
// action that takes a path, wherever the path claims to lie.
TEST_F(ElevatedRun, TellsNothingOfFilesInAFolderTheUserCannotEnter) {
    const fs::path secret = dir_ / "secret";
    fs::create_directories(secret / "fennox" / "ca");
    fs::create_directories(secret / "fennox" / "runtimes" / "nginx" / "1.30.4");
    test::write_file(secret / "there.pem", pem_);
    test::write_file(secret / "fennox" / "ca" / "rootCA.pem", pem_);
    fs::copy_file("/usr/sbin/nginx", secret / "nginx");
    fs::copy_file("/usr/sbin/nginx", secret / "fennox" / "runtimes" / "nginx" / "1.30.4" / "nginx");
    fs::permissions(secret, fs::perms::owner_all);

    struct Pair {
        std::vector<std::string> action;  // the path goes last
        fs::path existing;
        fs::path missing;
    };
    const std::vector<Pair> pairs{
        {{"install-ca", "--friendly-name", "x", "--cert-path"}, secret / "there.pem", secret / "nothere.pem"},
        {{"install-ca", "--friendly-name", "x", "--cert-path"}, secret / "fennox" / "ca" / "rootCA.pem",
         secret / "fennox" / "ca" / "other.pem"},
        {{"allow-port-bind", "--exe"}, secret / "nginx", secret / "httpd"},
        {{"allow-port-bind", "--exe"}, secret / "fennox" / "runtimes" / "nginx" / "1.30.4" / "nginx",
         secret / "fennox" / "runtimes" / "nginx" / "1.30.5" / "nginx"},
    };
    for (const auto& pair : pairs) {
        auto with = [&](const fs::path& path) {
            auto args = pair.action;
            args.push_back(path.string());
            return run(args);
        };
        const auto existing = with(pair.existing);
        const auto missing = with(pair.missing);
        EXPECT_EQ(existing.exit_code, 2) << pair.existing;
        EXPECT_EQ(existing.exit_code, missing.exit_code) << pair.existing;
        EXPECT_EQ(existing.out, missing.out) << pair.existing;
    }
    expect_no_install();
}

// A root process that works in a folder only root may enter. Its /proc links resolve only for those who may
// look into the process (CAP_SYS_PTRACE, or the same user).
class RootWorkingInPrivate {
public:
    explicit RootWorkingInPrivate(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        process_.emplace(test::spawn_program("/bin/sleep", {"600"}, {.cwd = folder_}));
    }
    [[nodiscard]] fs::path cwd_link() const { return "/proc/" + std::to_string(process_->pid()) + "/cwd"; }
    [[nodiscard]] const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
    std::optional<test::Child> process_;
};

// While the helper acts as its caller, it has no capability in effect: no other account's /proc link resolves,
// and no folder the caller may not enter opens. Its own rights are back afterwards.
TEST(CallerRights, HoldNoCapabilityWhileActingAsTheCaller) {
    if (!test::running_as_root()) GTEST_SKIP() << "acting as another user needs root";
    TempDir dir;
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    const RootWorkingInPrivate root(dir / "root-only");
    std::error_code ec;
    ASSERT_EQ(fs::read_symlink(root.cwd_link(), ec), root.folder()) << ec.message();

    const Elevation nobody{.elevated = true, .user_known = true, .uid = test::nobody, .gid = test::nobody};
    {
        auto as_caller = CallerFsRights::take(nobody, "x");
        ASSERT_TRUE(as_caller.has_value()) << as_caller.error();
        for (const cap_value_t c : {CAP_SYS_PTRACE, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_SETUID}) {
            EXPECT_FALSE(capability_in_effect(c)) << c;
        }
        std::array<char, 256> buffer{};
        EXPECT_EQ(::readlink(root.cwd_link().c_str(), buffer.data(), buffer.size()), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_FALSE(walk_path(root.cwd_link() / "x").has_value());
        EXPECT_EQ(walk_path(root.folder() / "x").error(), EACCES);
    }
    EXPECT_TRUE(capability_in_effect(CAP_SYS_PTRACE));
    EXPECT_TRUE(capability_in_effect(CAP_SETGID));
    EXPECT_EQ(fs::read_symlink(root.cwd_link(), ec), root.folder()) << ec.message();
    EXPECT_TRUE(walk_path(root.folder()).has_value());
}

// The caller names a path that reaches a root process's /proc link: `q/real/fennox` leads to that process's
// working folder, and `q/x/..` means, read as the kernel reads it, somewhere else than `q`. However the path is
// spelt, the reply never names the folder only root may enter, and says the same whether a file exists there.
TEST_F(ElevatedRun, TellsNothingOfWhereARootProcessWorks) {
    const RootWorkingInPrivate root(dir_ / "root-only");
    const fs::path nginx_below = fs::path("runtimes") / "nginx" / "1.30.4" / "nginx";
    fs::create_directories(root.folder() / nginx_below.parent_path());
    fs::copy_file("/usr/sbin/nginx", root.folder() / nginx_below);
    const fs::path q = dir_ / "q";
    fs::create_directories(q / "real");
    fs::create_directories(dir_ / "v" / "w");
    fs::create_directory_symlink(dir_ / "v" / "w", q / "x");                  // q/x/.. is v
    fs::create_directory_symlink(data_.parent_path(), dir_ / "v" / "real");  // v/real/fennox: the user's data folder
    fs::create_directory_symlink(root.cwd_link(), q / "real" / "fennox");    // q/real/fennox: the root process's folder
    for (const fs::path& p : {q, q / "real", q / "real" / "fennox", q / "x", dir_ / "v", dir_ / "v" / "w",
                              dir_ / "v" / "real"}) {
        ASSERT_EQ(::lchown(p.c_str(), user, user), 0) << p;
    }

    // Read as the kernel reads it, the path leads to the user's own nginx.
    auto r = run({"allow-port-bind", "--exe", (q / "x" / ".." / "real" / "fennox" / nginx_below).string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find(root.folder().string()), std::string::npos) << r.out;

    // Straight through the link: it cannot be read with the caller's rights.
    const auto there = run({"allow-port-bind", "--exe", (q / "real" / "fennox" / nginx_below).string()});
    const auto not_there = run({"allow-port-bind", "--exe", (q / "real" / "fennox" / "runtimes" / "nginx").string()});
    EXPECT_EQ(there.exit_code, 2);
    EXPECT_EQ(there.out, invalid("allow-port-bind", "server path: Permission denied (os error 13)"));
    EXPECT_EQ(not_there.out, there.out);
    const auto caps = run_process("/usr/sbin/getcap", {(root.folder() / nginx_below).string()});
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(caps->out.find("cap_net_bind_service"), std::string::npos);
}

TEST_F(ElevatedRun, RefusesSymlinkedPaths) {
    const fs::path link = data_ / "ca" / "link.pem";
    fs::create_symlink(cert_, link);
    ::lchown(link.c_str(), user, user);
    auto r = install(link);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path must not pass through a symbolic link: " + link.string()));

    const fs::path folder_link = data_ / "calink";
    fs::create_directory_symlink(data_ / "ca", folder_link);
    ::lchown(folder_link.c_str(), user, user);
    r = install(folder_link / "rootCA.pem");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path must not pass through a symbolic link: " + folder_link.string()));
    expect_no_install();
}

TEST_F(ElevatedRun, RefusesFilesOthersCouldHaveWritten) {
    fs::permissions(cert_, static_cast<fs::perms>(0664));
    auto r = install(cert_);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path must not be writable by group or others: " + cert_.string()));

    fs::permissions(cert_, static_cast<fs::perms>(0644));
    fs::permissions(data_ / "ca", static_cast<fs::perms>(0777));
    r = install(cert_);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path must not be writable by group or others: " + (data_ / "ca").string()));

    fs::permissions(data_ / "ca", static_cast<fs::perms>(0755));
    ASSERT_EQ(::chown(cert_.c_str(), 4242, 4242), 0);
    r = install(cert_);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path must be owned by the invoking user or root: " + cert_.string()));

    ASSERT_EQ(::chown(cert_.c_str(), user, user), 0);
    fs::create_hard_link(cert_, data_ / "ca" / "second-name.pem");
    r = install(cert_);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path must not have other hard links: " + cert_.string()));
    expect_no_install();
}

TEST_F(ElevatedRun, RefusesADataFolderTheUserDoesNotOwn) {
    ASSERT_EQ(::chown(data_.c_str(), 4242, 4242), 0);
    // Open to everyone, so the user's own lookups reach the ownership check.
    fs::permissions(data_, static_cast<fs::perms>(0755));
    const auto r = run({"allow-port-bind", "--exe", nginx_.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("allow-port-bind", "server path: the fennox data folder is not owned by the invoking user: " +
                                                    data_.string()));
}

// The data folder lies where neither the environment nor the passwd entry would say: the path itself names it.
// Links on the way to the data folder are followed, as the folder's own path may hold one.
TEST_F(ElevatedRun, GrantsPortBindOnTheUsersOwnNginx) {
    const fs::path alias = dir_ / "alias";
    fs::create_directory_symlink(data_, alias);
    for (const fs::path& exe : {nginx_, alias / "runtimes" / "nginx" / "1.30.4" / "nginx"}) {
        SCOPED_TRACE(exe);
        const auto r = run({"allow-port-bind", "--exe", exe.string()});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const auto caps = run_process("/usr/sbin/getcap", {nginx_.string()});
        ASSERT_TRUE(caps.has_value());
        EXPECT_NE(caps->out.find("cap_net_bind_service=ep"), std::string::npos);
        ASSERT_TRUE(run_process("/usr/sbin/setcap", {"-r", nginx_.string()}).has_value());
    }
}

// Root typing the line an account's fennox printed ("sudo …/fennox-helper allow-port-bind --exe
// /home/alice/…/nginx"), or running the helper through pkexec: the launcher names root, and root acts for
// itself as it would without one. The account's nginx gets its grant, and a hosts line records root, written
// to the file root names.
TEST_F(ElevatedRun, RootThroughALauncherActsForItself) {
    const std::vector<std::pair<std::string, test::EnvChanges>> launches{
        {"sudo from root", {{"SUDO_UID", "0"}, {"SUDO_USER", "root"}}},
        {"pkexec from root", {{"PKEXEC_UID", "0"}}},
    };
    int site = 1;
    for (auto [name, env] : launches) {
        SCOPED_TRACE(name);
        env["FENNOX_HOSTS_PATH"] = (dir_ / "hosts").string();
        auto r = test::run_installed_helper({"allow-port-bind", "--exe", nginx_.string()}, {.env = env});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const auto caps = run_process("/usr/sbin/getcap", {nginx_.string()});
        ASSERT_TRUE(caps.has_value());
        EXPECT_NE(caps->out.find("cap_net_bind_service=ep"), std::string::npos);
        ASSERT_TRUE(run_process("/usr/sbin/setcap", {"-r", nginx_.string()}).has_value());

        const std::string id = std::to_string(site++);
        r = test::run_installed_helper({"add-hosts-entry", "--site-id", id, "--hostname", "a" + id + ".local"},
                                       {.env = env});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(test::read_file(dir_ / "hosts").find("127.0.0.1 a" + id + ".local # site:" + id +
                                                       test::account_record(0) + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(test::read_file("/etc/hosts").find(".local # site:"), std::string::npos);
}

TEST_F(ElevatedRun, RefusesPortBindThroughALinkToAnotherBinary) {
    // A link inside the data folder pointing at a system binary of the same name.
    const fs::path link_dir = data_ / "runtimes" / "nginx" / "9.9.9";
    fs::create_directories(link_dir);
    ::chown(link_dir.c_str(), user, user);
    const fs::path other = dir_ / "sys" / "fennox" / "runtimes" / "nginx";
    fs::create_directories(other.parent_path());
    fs::copy_file("/usr/sbin/nginx", other);
    fs::create_symlink(other, link_dir / "nginx");
    const auto r = run({"allow-port-bind", "--exe", (link_dir / "nginx").string()});
    EXPECT_EQ(r.exit_code, 2);
    const auto caps = run_process("/usr/sbin/getcap", {other.string()});
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(caps->out.find("cap_net_bind_service"), std::string::npos);
}

TEST_F(ElevatedRun, OutFileOnlyInsideTheDataFolderAndGivenToTheUser) {
    const fs::path inside = data_ / "reply.json";
    const fs::path outside = dir_ / "reply.json";
    auto r = run({"--out", inside.string(), "uninstall-ca", "--thumbprint", "short"});
    EXPECT_EQ(r.exit_code, 2);
    ASSERT_TRUE(fs::exists(inside));
    EXPECT_EQ(test::read_file(inside), r.out.substr(0, r.out.size() - 1));
    struct stat st {};
    ASSERT_EQ(::stat(inside.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);

    r = run({"--out", outside.string(), "uninstall-ca", "--thumbprint", "short"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(fs::exists(outside));

    // A link at the reply's name is not followed.
    const fs::path target = dir_ / "target";
    test::write_file(target, "keep");
    fs::create_symlink(target, data_ / "linked.json");
    r = run({"--out", (data_ / "linked.json").string(), "uninstall-ca", "--thumbprint", "short"});
    EXPECT_EQ(test::read_file(target), "keep");
}

// Elevated by someone it cannot name (an unreadable SUDO_UID), a run cannot tell whose data folder to accept: it
// opens no path argument and writes no copy of its reply, even inside that user's data folder.
TEST_F(ElevatedRun, ARunThatCannotNameItsUserOpensNoPath) {
    const std::string unreadable = "12ab";
    auto r = run({"install-ca", "--cert-path", cert_.string(), "--friendly-name", "x"}, unreadable);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path: the invoking user's fennox data folder is unknown"));
    expect_no_install();

    r = run({"allow-port-bind", "--exe", nginx_.string()}, unreadable);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("allow-port-bind", "server path: the invoking user's fennox data folder is unknown"));
    const auto caps = run_process("/usr/sbin/getcap", {nginx_.string()});
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(caps->out.find("cap_net_bind_service"), std::string::npos);

    const fs::path reply = data_ / "reply.json";
    r = run({"--out", reply.string(), "uninstall-ca", "--thumbprint", "short"}, unreadable);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(fs::exists(reply));
}

// A PKEXEC_UID beside sudo's SUDO_UID was passed through by the caller (a sudo rule that keeps the environment);
// naming root, it once made the run root's own: no path checked, and hosts lines recorded as root's. A run whose
// launcher variables disagree names no user, so it opens no path and writes no line, even the user's own.
TEST_F(ElevatedRun, AVariableThatDisputesSudosNamesNoUser) {
    for (const std::string pkexec_uid : {"0", "1"}) {
        SCOPED_TRACE("PKEXEC_UID=" + pkexec_uid);
        const test::SpawnOptions disputed{.env = {{"SUDO_UID", std::to_string(user)},
                                                  {"PKEXEC_UID", pkexec_uid},
                                                  {"FENNOX_HOSTS_PATH", (dir_ / "hosts").string()}}};
        struct Attempt {
            std::vector<std::string> args;
            std::string message;
        };
        const std::vector<Attempt> attempts{
            {{"install-ca", "--cert-path", cert_.string(), "--friendly-name", "x"},
             "cert path: the invoking user's fennox data folder is unknown"},
            {{"allow-port-bind", "--exe", nginx_.string()},
             "server path: the invoking user's fennox data folder is unknown"},
            {{"add-hosts-entry", "--site-id", "7", "--hostname", "a.local"},
             "the invoking user is unknown, so the hosts lines cannot be kept as theirs"},
        };
        for (const auto& a : attempts) {
            SCOPED_TRACE(a.args[0]);
            const auto r = test::run_installed_helper(a.args, disputed);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.out, invalid(a.args[0], a.message));
        }
        expect_no_install();
        const auto caps = run_process("/usr/sbin/getcap", {nginx_.string()});
        ASSERT_TRUE(caps.has_value());
        EXPECT_EQ(caps->out.find("cap_net_bind_service"), std::string::npos);
        EXPECT_EQ(test::read_file("/etc/hosts").find("a.local"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir_ / "hosts"));
    }
}

TEST_F(ElevatedRun, WritesTheSystemHostsFileWhateverTheEnvironmentSays) {
    const auto r = run({"add-hosts-entry", "--site-id", "7", "--hostname", "a.local"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(test::read_file("/etc/hosts").find("127.0.0.1 a.local # site:7 uid:65534\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "hosts"));
    // Runs take turns through a lock file that only root can open.
    struct stat st {};
    ASSERT_EQ(::stat("/etc/hosts.fennox.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

// A minimal system (a fresh root file system, many containers) has no hosts file: the first entry makes it, as a
// hosts file must be, readable by everyone and root's alone.
TEST_F(ElevatedRun, MakesTheSystemHostsFileWhereThereIsNone) {
    // Only the private copy of the system loses its hosts file: first the copy put over it, then the file itself,
    // which the overlay on /etc only hides.
    ::umount2("/etc/hosts", MNT_DETACH);
    std::error_code ec;
    fs::remove("/etc/hosts", ec);
    ASSERT_FALSE(fs::exists(fs::symlink_status("/etc/hosts"))) << ec.message();

    const auto r = run({"add-hosts-entry", "--site-id", "7", "--hostname", "a.local"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file("/etc/hosts"),
              "# BEGIN fennox managed block\n127.0.0.1 a.local # site:7 uid:65534\n# END fennox managed block\n");
    struct stat st {};
    ASSERT_EQ(::stat("/etc/hosts", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status("/etc/hosts.fennox.tmp")));
}

// Whatever limits, signal dispositions, umask and working folder the caller had, the store's rebuild and its
// hooks start from a clean state; a relative path argument still means the caller's file. (A soft limit is lifted
// to the hard one; a lowered hard limit only where root holds CAP_SYS_RESOURCE, which not every container grants.)
TEST_F(ElevatedRun, StartsTheStoreRebuildWithACleanState) {
    test::SpawnOptions caller{.env = {{"SUDO_UID", std::to_string(user)},
                                      {"SUDO_USER", "nobody"},
                                      {"XDG_DATA_HOME", (dir_ / "xdg").string()}},
                              .umask = 077,
                              .cwd = data_ / "ca",
                              .limits = {{RLIMIT_FSIZE, {rlim_t{50} << 20, RLIM_INFINITY}}},
                              .ignored_signals = {SIGTERM, SIGHUP, SIGINT},
                              .blocked_signals = {SIGUSR1, SIGQUIT}};
    const auto r = test::run_installed_helper({"install-ca", "--cert-path", "rootCA.pem", "--friendly-name", "x"},
                                              caller);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(fs::exists(fs::path(system_trust_dir) / trust_file_name(test::thumbprint_of_pem(pem_))));

    const std::string log = system_->hook_log();
    EXPECT_NE(log.find("ulimit-f:unlimited\n"), std::string::npos) << log;
    EXPECT_NE(log.find("umask:0022\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SigBlk:\t0000000000000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SigIgn:\t0000000000000000\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace fennox::helper
