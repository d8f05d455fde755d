#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "helper/elevation.hpp"
#include "helper/process.hpp"
#include "helper/trust_store.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::run_helper_exe;
using test::TempDir;

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(DetectElevation, KnowsWhoInvokedTheRun) {
    // An ordinary user and plain root are not elevated.
    EXPECT_FALSE(detect_elevation(1000, 1000, env_of({{"SUDO_UID", "1000"}})).elevated);
    EXPECT_FALSE(detect_elevation(0, 0, env_of({})).elevated);
    // Root going through sudo gains nothing.
    EXPECT_FALSE(detect_elevation(0, 0, env_of({{"SUDO_UID", "0"}})).elevated);

    const auto sudo = detect_elevation(0, 0, env_of({{"SUDO_UID", "1234"}, {"XDG_DATA_HOME", "/data/u"}}));
    EXPECT_TRUE(sudo.elevated);
    EXPECT_EQ(sudo.uid, 1234u);
    EXPECT_EQ(sudo.data_dir, fs::path("/data/u/fennox"));

    // pkexec names the user itself; it wins over a SUDO_UID.
    const auto pkexec = detect_elevation(0, 0, env_of({{"PKEXEC_UID", "1235"}, {"SUDO_UID", "1"}}));
    EXPECT_TRUE(pkexec.elevated);
    EXPECT_EQ(pkexec.uid, 1235u);

    // A set-uid start: the real uid is the invoking user, whatever SUDO_UID claims.
    const auto setuid = detect_elevation(1000, 0, env_of({{"SUDO_UID", "0"}}));
    EXPECT_TRUE(setuid.elevated);
    EXPECT_EQ(setuid.uid, 1000u);

    // An unreadable invoking user leaves no data folder, so every path is refused.
    const auto garbled = detect_elevation(0, 0, env_of({{"SUDO_UID", "12ab"}}));
    EXPECT_TRUE(garbled.elevated);
    EXPECT_FALSE(garbled.data_dir.has_value());
}

TEST(DetectElevation, DataFolderComesFromThePasswdEntryWithoutXdg) {
    const auto root_home = user_data_dir(0, env_of({}));
    ASSERT_TRUE(root_home.has_value());
    EXPECT_EQ(*root_home, fs::path("/root/.local/share/fennox"));
    // A relative XDG_DATA_HOME is ignored.
    EXPECT_EQ(user_data_dir(0, env_of({{"XDG_DATA_HOME", "rel"}})), root_home);
}

// Runs as root with SUDO_UID naming the unprivileged user `nobody`, whose data folder the test lays out under
// XDG_DATA_HOME. Every refusal must leave the machine unchanged.
class ElevatedRun : public ::testing::Test {
protected:
    static constexpr uid_t user = 65534;

    void SetUp() override {
        if (!test::running_as_root()) GTEST_SKIP() << "simulating an elevated run needs root";
        fs::create_directories(data_ / "ca");
        fs::create_directories(runtime_);
        test::write_file(cert_, pem_);
        fs::copy_file("/usr/sbin/nginx", nginx_);
        for (const fs::path& p : {data_, data_ / "ca", cert_, data_ / "runtimes", data_ / "runtimes" / "nginx",
                                  runtime_, nginx_}) {
            ASSERT_EQ(::lchown(p.c_str(), user, user), 0) << p;
        }
        fs::permissions(data_, fs::perms::owner_all);
        fs::create_directories(trust_);
    }

    test::ExeRun run(const std::vector<std::string>& args) const {
        return run_helper_exe(args, {{"SUDO_UID", std::to_string(user)},
                                     {"SUDO_USER", "nobody"},
                                     {"XDG_DATA_HOME", (dir_ / "xdg").string()},
                                     {"FENNOX_TRUST_DIR", trust_.string()},
                                     {"FENNOX_TRUST_UPDATE_CMD", "/bin/true"},
                                     {"FENNOX_HOSTS_PATH", (dir_ / "hosts").string()}});
    }

    test::ExeRun install(const fs::path& cert) const {
        return run({"install-ca", "--cert-path", cert.string(), "--friendly-name", "x"});
    }

    static std::string invalid(const std::string& action, const std::string& message) {
        return R"({"status":"error","action":")" + action + R"(","code":"invalid_argument","message":")" + message +
               "\"}\n";
    }

    // Nothing reached a trust store: neither the overridden one nor the system's.
    void expect_no_install() const {
        EXPECT_TRUE(fs::is_empty(trust_));
        EXPECT_FALSE(fs::exists(fs::path(system_trust_dir) / trust_file_name(test::thumbprint_of_pem(pem_))));
    }

    TempDir dir_;
    fs::path data_ = dir_ / "xdg" / "fennox";
    fs::path cert_ = data_ / "ca" / "rootCA.pem";
    fs::path runtime_ = data_ / "runtimes" / "nginx" / "1.30.4";
    fs::path nginx_ = runtime_ / "nginx";
    fs::path trust_ = dir_ / "trust";
    std::string pem_ = test::make_cert_pem();
};

TEST_F(ElevatedRun, RefusesACertificateOutsideTheUsersDataFolder) {
    const fs::path outside = dir_ / "other" / "fennox" / "ca" / "rootCA.pem";  // a "fennox" folder, not the user's
    test::write_file(outside, pem_);
    ASSERT_EQ(::chown(outside.c_str(), user, user), 0);
    const auto r = install(outside);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("install-ca", "cert path is not inside the invoking user's fennox data folder"));
    expect_no_install();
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
    const auto r = run({"allow-port-bind", "--exe", nginx_.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, invalid("allow-port-bind", "server path: the fennox data folder is not owned by the invoking user: " +
                                                    data_.string()));
}

TEST_F(ElevatedRun, GrantsPortBindOnTheUsersOwnNginx) {
    const auto r = run({"allow-port-bind", "--exe", nginx_.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto caps = run_process("/usr/sbin/getcap", {nginx_.string()});
    ASSERT_TRUE(caps.has_value());
    EXPECT_NE(caps->out.find("cap_net_bind_service=ep"), std::string::npos);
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

TEST_F(ElevatedRun, IgnoresTheHostsPathOverride) {
    // Validation fails first, so /etc/hosts is not touched; the override file must not be created either.
    const auto r = run({"add-hosts-entry", "--site-id", "x", "--hostname", "a.local"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(fs::exists(dir_ / "hosts"));
}

}  // namespace
}  // namespace fennox::helper
