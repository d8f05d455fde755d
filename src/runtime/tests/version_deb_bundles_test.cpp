// The Debian-package bundles of the embedded manifests, installed for real: the packages come from
// fixtures-cache/ (filled by scripts/fetch-fixtures from the machine's package archive), are served
// on loopback through FENNOX_MIRROR, installed by ensure_runtime, and the programs are run from the
// installed root with the layout's library path.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "app/tests/reserved_ports.hpp"
#include "runtime/catalog.hpp"
#include "runtime/debbundle.hpp"
#include "runtime/install_paths.hpp"
#include "support.hpp"

using namespace fennox::runtime;
namespace fs = std::filesystem;

namespace {


// Serves a folder read-only on a reserved loopback port.
class FolderServer {
public:
    // Binding happens before the thread starts, so a port failure is reported here with its
    // address. EXPECT is used because the fatal ASSERT form contains a return that a constructor
    // does not allow.
    explicit FolderServer(const fs::path& root) : port_(fennox::test_support::reserve_port()) {
        server_.set_mount_point("/", root.string());
        EXPECT_TRUE(server_.bind_to_port("127.0.0.1", port_)) << "127.0.0.1:" << port_;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 * 10 ms = 5 s for the listening thread, so a test does not send
        // requests, or stop the server, before it runs.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // stop() makes listen_after_bind return, which lets join() finish. Without the join,
    // destroying a running std::thread would terminate the process.
    ~FolderServer() {
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A status of -1 stands for a run with no exit code: the pipe could not be created or the child
// did not exit normally.
struct RunResult {
    int status = -1;
    std::string output;  // standard output and standard error
};

// Runs a program with an argument vector and extra environment entries, no shell.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        // Inherited values of these two variables are left out so that the caller's entries are
        // the only ones. With duplicates, which one wins would depend on the program that reads
        // them.
        std::vector<std::string> env_text(env_extra);
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (!entry.starts_with("LD_LIBRARY_PATH=") && !entry.starts_with("PHP_INI_SCAN_DIR=")) env_text.push_back(entry);
        }
        // Both arrays hold pointers into the strings of argv and env_text, so those vectors must
        // not change once the pointers are taken. execve finds the end of each array by its null
        // pointer.
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    RunResult result;
    char buf[4096];
    // Reading ends when no write end of the pipe is open, which is why the parent closes its own
    // copy first. The output is drained before waitpid because a child that fills the pipe would
    // block and never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that could not be started shows up as 127, the code the child passes to _exit when
    // execve returns.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The packages of a bundle that fixtures-cache/ lacks.
std::vector<std::string> missing_fixtures(const std::vector<debbundle::DebPackage>& debs) {
    std::vector<std::string> missing;
    for (const auto& deb : debs) {
        // The first character of the path is dropped because joining a path that starts with a
        // slash would discard the fixtures folder on the left.
        auto file = test::fixtures_dir() / std::string(endpoints::endpoint_name(deb.endpoint)) / deb.path.substr(1);
        if (!fs::is_regular_file(file)) missing.push_back(deb.path);
    }
    return missing;
}

constexpr const char* kSkipHint =
    "the bundle's packages are not in fixtures-cache/; run scripts/fetch-fixtures where the package archive "
    "is reachable";

// Each test gets its own fixture object and with it a new data folder, so one test's installation
// cannot satisfy the other.
class DebBundles : public ::testing::Test {
protected:
    test::TempDir data_;
};

}  // namespace

TEST_F(DebBundles, Php7433FromPackagesRunsWithMysqli) {
    auto bundle = debbundle::deb_bundle_for("7.4.33");
    ASSERT_TRUE(bundle) << "the embedded manifest has no 7.4.33 bundle";
    if (auto missing = missing_fixtures(bundle->debs); !missing.empty())
        FENNOX_SKIP_UNLESS_CI(kSkipHint << " (first missing: " << missing.front() << ")");

    // The server has to exist before its address goes into the variable. Locals are destroyed in
    // reverse order, so the variable's guard ends before the server stops.
    FolderServer mirror(test::fixtures_dir());
    test::ScopedEnv env("FENNOX_MIRROR", mirror.base_url());
    RuntimeCatalog catalog(data_.path());
    std::uint64_t last_done = 0;
    auto exe = catalog.ensure_runtime(RuntimeKind::Php, "7.4.33", Platform::LinuxX64,
                                      [&](std::uint64_t done, std::optional<std::uint64_t>) { last_done = done; });
    ASSERT_TRUE(exe) << exe.error().message();
    // Progress is counted in packages, not bytes: the last reported value equals the length of the
    // bundle's package list.
    EXPECT_EQ(last_done, bundle->debs.size());

    // The layout is worked out again from the install folder alone and must lead to the same
    // program that ensure_runtime returned.
    auto root = runtime_install_dir(catalog.runtimes_dir(), RuntimeKind::Php, "7.4.33");
    auto layout = debbundle::php_layout(root, "7.4.33", Platform::LinuxX64);
    EXPECT_EQ(layout.exe, *exe);
    ASSERT_TRUE(layout.library_path);
    ASSERT_TRUE(layout.extension_dir) << "no dated extension folder below " << root;
    std::vector<std::string> env_extra = {"LD_LIBRARY_PATH=" + *layout.library_path, "PHP_INI_SCAN_DIR="};

    auto version = run({layout.exe.string(), "-n", "-v"}, env_extra);
    EXPECT_EQ(version.status, 0) << version.output;
    // The space after the number makes the match end there, so a longer version such as 7.4.330
    // would not pass.
    EXPECT_TRUE(version.output.starts_with("PHP 7.4.33 ")) << version.output;

    // The extension packages only ship the modules; a site's php.ini loads them, as here.
    auto modules = run({layout.exe.string(), "-n", "-d", "extension_dir=" + layout.extension_dir->string(), "-d",
                        "extension=mysqlnd.so", "-d", "extension=mysqli.so", "-d", "extension=pdo.so", "-d", "extension=pdo_mysql.so", "-d",
                        "extension=mbstring.so", "-d", "extension=curl.so", "-d", "extension=gd.so", "-d",
                        "extension=intl.so", "-d", "extension=xml.so", "-d", "extension=zip.so", "-m"},
                       env_extra);
    EXPECT_EQ(modules.status, 0) << modules.output;
    // The newlines on both sides demand a whole line of the module list, so "libxml" cannot stand
    // in for "xml". openssl is not among the extensions loaded above and must therefore come with
    // the program itself.
    for (const char* name : {"\nmysqli\n", "\nmysqlnd\n", "\npdo_mysql\n", "\nmbstring\n", "\ncurl\n", "\ngd\n",
                             "\nintl\n", "\nxml\n", "\nzip\n", "\nopenssl\n"})
        EXPECT_NE(modules.output.find(name), std::string::npos) << "missing " << name << " in:\n" << modules.output;
    // PHP only warns when an extension fails to load and carries on, so the exit status alone
    // would not reveal it.
    EXPECT_EQ(modules.output.find("Warning"), std::string::npos) << modules.output;
}

TEST_F(DebBundles, ApacheFromPackagesRuns) {
    auto manifest = apache_manifest();
    ASSERT_TRUE(manifest) << manifest.error().message();
    if (auto missing = missing_fixtures(manifest->debs); !missing.empty())
        FENNOX_SKIP_UNLESS_CI(kSkipHint << " (first missing: " << missing.front() << ")");

    FolderServer mirror(test::fixtures_dir());
    test::ScopedEnv env("FENNOX_MIRROR", mirror.base_url());
    RuntimeCatalog catalog(data_.path());
    auto exe = catalog.ensure_runtime(RuntimeKind::Apache, "2.4", Platform::LinuxX64);
    ASSERT_TRUE(exe) << exe.error().message();

    // The request names the series "2.4", but the install folder is derived from the manifest's
    // full version; the comparison of the two program paths below ties them together.
    auto root = runtime_install_dir(catalog.runtimes_dir(), RuntimeKind::Apache, manifest->version);
    auto layout = apache_layout(root);
    ASSERT_TRUE(layout) << layout.error().message();
    EXPECT_EQ(layout->exe, *exe);
    EXPECT_TRUE(fs::is_regular_file(layout->mime_types));
    EXPECT_TRUE(fs::is_regular_file(layout->modules / "mod_rewrite.so"));
    EXPECT_TRUE(fs::is_regular_file(layout->modules / "mod_proxy_fcgi.so"));

    auto version = run({layout->exe.string(), "-v"}, {"LD_LIBRARY_PATH=" + layout->library_path});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_NE(version.output.find("Server version: Apache/" + manifest->version + " "), std::string::npos)
        << version.output;
}
