// Data folder initialisation and provisioning against stand-in tools (small scripts that record
// what they were given), for the failure texts and the order of folder moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/tests/reserved_ports.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "services/db_init.hpp"
#include "services/db_provision.hpp"
#include "services/site_paths.hpp"
#include "services/site_services.hpp"
#include "services/tests/fixture.hpp"

namespace fennox::services {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A server that takes connections (the kernel completes them) but never says a word, as a stopped
// database server does. Its port is reserved: once it is closed, no test running beside this one
// listens there.
class SilentServer {
public:
    SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(test_support::reserve_port()) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1:" << port_;
        }
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_;
};

std::uint32_t pid_in(const fs::path& file) { return static_cast<std::uint32_t>(std::stoul(slurp(file))); }

class ServicesDbSteps : public ::testing::Test {
protected:
    void SetUp() override {
        site_ = tmp_.path() / "site";
        env_ = sample_env(site_);
        plan_ = debian_plan();
        fs::create_directories(site_);
    }
    // An executable script standing in for a database tool.
    fs::path tool(const std::string& name, const std::string& body) {
        fs::path path = tmp_.path() / "tools" / name;
        spit(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    TempDir tmp_;
    fs::path site_;
    SiteRuntimeEnv env_;
    SiteRuntimePlan plan_;
};

TEST_F(ServicesDbSteps, InitialisesIntoStagingAndMovesItIntoPlace) {
    const std::string log = (tmp_.path() / "init.args").string();
    plan_.db_init_tool = tool("mariadb-install-db",
                              "echo \"$@\" > '" + log + "'\n"
                              "for a in \"$@\"; do case $a in --datadir=*) mkdir -p \"${a#--datadir=}/mysql\";; esac; done\n"
                              "echo 'Installing MariaDB system tables'\n");
    auto result = ensure_db_initialised(env_, plan_);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);  // nothing was moved aside
    EXPECT_TRUE(fs::is_directory(site_ / "db/mysql"));
    EXPECT_FALSE(fs::exists(site_ / "db.init"));
    EXPECT_THAT(slurp(log), HasSubstr("--datadir=" + (site_ / "db.init").string()));
    // Initialised once: a data folder with its mysql folder is never touched again.
    spit(site_ / "db/mysql/user.frm", "x");
    ASSERT_TRUE(ensure_db_initialised(env_, plan_));
    EXPECT_EQ(slurp(site_ / "db/mysql/user.frm"), "x");
}

TEST_F(ServicesDbSteps, FailedToolLeavesNoDataFolderAndReportsItsOutput) {
    plan_.db_init_tool = tool("mariadb-install-db",
                              "mkdir -p \"$(echo \"$2\" | sed 's/--datadir=//')/mysql\"\n"
                              "echo 'cannot create\xff tables' >&2\nexit 1\n");
    env_.db_engine = "MariaDB";
    spit(site_ / "db/stale.ibd", "old");
    auto result = ensure_db_initialised(env_, plan_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ServicesError::Kind::Other);
    EXPECT_EQ(result.error().message(),
              "initialising the MariaDB data directory failed: cannot create\xEF\xBF\xBD tables");
    // The half-made folder is gone, so the next start initialises again; the old one was kept.
    EXPECT_FALSE(fs::exists(site_ / "db"));
    EXPECT_FALSE(fs::exists(site_ / "db.init"));
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(site_)) {
        if (entry.path().filename().string().starts_with("db.broken-")) {
            ++kept;
            EXPECT_EQ(slurp(entry.path() / "stale.ibd"), "old");
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(ServicesDbSteps, MissingToolIsADatabaseInitError) {
    plan_.db_init_tool = tmp_.path() / "tools/none";
    fs::create_directories(site_ / "db");  // empty: simply replaced
    auto result = ensure_db_initialised(env_, plan_);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), ::testing::StartsWith("database init: starting "));
    EXPECT_THAT(result.error().message(), HasSubstr("No such file or directory (os error 2)"));
    for (const auto& entry : fs::directory_iterator(site_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("db")) << entry.path();
    }
}

TEST_F(ServicesDbSteps, ProvisioningSendsSqlOnStdinNeverOnTheCommandLine) {
    const std::string args = (tmp_.path() / "client.args").string();
    const std::string sql = (tmp_.path() / "client.sql").string();
    plan_.db_client = tool("mariadb", "echo \"$@\" > '" + args + "'\ncat > '" + sql + "'\n");
    ASSERT_TRUE(provision_database(env_, plan_));
    EXPECT_EQ(slurp(args), "--no-defaults --host=127.0.0.1 --port=20080 --connect-timeout=10 --user=root\n");
    EXPECT_EQ(slurp(sql), provisioning_sql(env_));
}

TEST_F(ServicesDbSteps, ClientToolsGetNoneOfTheUsersOwnClientSettings) {
    const fs::path seen = tmp_.path() / "client.env";
    plan_.db_client = tool("mariadb", "cat > /dev/null\necho \"${MYSQL_PWD-none} ${MYSQL_TEST_LOGIN_FILE-none}\" > '" +
                                          seen.string() + "'\n");
    ::setenv("MYSQL_PWD", "wrong", 1);
    ASSERT_TRUE(provision_database(env_, plan_));
    EXPECT_EQ(slurp(seen), "none none\n");
    // MySQL's clients also read a login-path file with a password; they are pointed at none.
    env_.db_engine = "mysql";
    ASSERT_TRUE(provision_database(env_, plan_));
    auto words = slurp(seen);
    EXPECT_THAT(words, StartsWith("none /"));
    EXPECT_FALSE(fs::exists(words.substr(5, words.size() - 6)));
    ::unsetenv("MYSQL_PWD");
}

// A command killed while the client provisions the database takes the client with it: none goes
// on writing to the database after the command that started it.
TEST_F(ServicesDbSteps, AProvisioningClientEndsWithTheCommandThatStartedIt) {
    const fs::path client_pid = tmp_.path() / "client.pid";
    plan_.db_client = tool("mariadb", "echo $$ > '" + client_pid.string() + ".part'\nmv '" + client_pid.string() +
                                          ".part' '" + client_pid.string() + "'\nexec sleep 600\n");
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
        (void)provision_database(env_, plan_, 600s);
        ::_exit(0);
    }
    for (int i = 0; i < 1000 && !fs::exists(client_pid); ++i) std::this_thread::sleep_for(10ms);
    ::kill(command, SIGKILL);
    ::waitpid(command, nullptr, 0);
    ASSERT_TRUE(fs::exists(client_pid)) << "the client never started";
    const auto pid = pid_in(client_pid);
    for (int i = 0; i < 500 && platform::process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
    const bool alive = platform::process_alive(pid);
    if (alive) ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_FALSE(alive);
}

TEST_F(ServicesDbSteps, ProvisioningAgainstAServerThatNeverAnswersEndsWithAClearError) {
    if (!debian_servers_installed()) GTEST_SKIP() << "the Debian server packages are not installed";
    SilentServer server;
    env_.db_port = server.port();
    auto started = std::chrono::steady_clock::now();
    auto result = provision_database(env_, plan_, 1500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(),
                StartsWith("database provisioning failed: the database server gave no answer within 1500 ms"));
}

TEST_F(ServicesDbSteps, AHungInitialisationToolIsEndedWithWhatItStarted) {
    const fs::path helper = tmp_.path() / "helper.pid";
    plan_.db_init_tool = tool("mariadb-install-db", "sleep 600 &\necho $! > '" + helper.string() +
                                                        "'\necho 'Installing MariaDB system tables'\nwait\n");
    auto result = ensure_db_initialised(env_, plan_, 500ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "initialising the mariadb data directory failed: mariadb-install-db did not finish within 500 ms: "
              "Installing MariaDB system tables");
    EXPECT_FALSE(fs::exists(site_ / "db"));
    EXPECT_FALSE(fs::exists(site_ / "db.init"));
    auto pid = pid_in(helper);
    for (int i = 0; i < 100 && platform::process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(platform::process_alive(pid));
}

TEST_F(ServicesDbSteps, ProvisioningFailureShowsOutputWithoutThePassword) {
    plan_.db_client = tool("mariadb",
                           "cat > /dev/null\necho 'some notice'\n"
                           "echo \"ERROR 1064 (42000) at line 1: near 'IDENTIFIED BY 's3cret''\" >&2\nexit 1\n");
    auto result = provision_database(env_, plan_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "database provisioning failed: some noticeERROR 1064 (42000) at line 1: near 'IDENTIFIED BY '***''");
    EXPECT_THAT(result.error().message(), Not(HasSubstr("s3cret")));
}

TEST_F(ServicesDbSteps, ProvisioningFailureHidesThePasswordAsTheStatementQuotesIt) {
    env_.db_password = "pw'with\\quote";
    // A server too old for CREATE USER IF NOT EXISTS quotes the statement back.
    plan_.db_client = tool("mariadb", "printf 'ERROR 1064 (42000) at line 1: near %s\\n' \"$(cat)\" >&2\nexit 1\n");
    auto result = provision_database(env_, plan_);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), HasSubstr("IDENTIFIED BY '***'"));
    EXPECT_THAT(result.error().message(), Not(HasSubstr("quote")));
}

// A database server that a killed command had begun to stop still runs for a while, its pid file in
// place, but takes no connections any more: it is not live, so the next command starts the
// database (replacing it) instead of dumping from a server that refuses.
TEST_F(ServicesDbSteps, ALeftoverServerCountsAsLiveOnlyWhileItTakesConnections) {
    // A stand-in under the server's name in the runtime cache.
    env_.runtimes_dir = tmp_.path() / "runtimes";
    const fs::path server = env_.runtimes_dir / "mariadb" / "11.8.2" / "bin" / "mariadbd";
    fs::create_directories(server.parent_path());
    fs::copy_file("/bin/sleep", server);
    platform::SpawnOptions options;
    options.program = server;
    options.args = {"60"};
    options.cwd = site_;
    options.new_session = true;
    options.pid_file = service_pid_path(site_, "mariadb");
    fs::create_directories(options.pid_file.parent_path());
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().message();
    supervisor::Supervisor supervisor;
    {
        SilentServer listening;
        env_.db_port = listening.port();
        EXPECT_TRUE(site_database_live(env_, supervisor));
    }
    EXPECT_FALSE(site_database_live(env_, supervisor)) << "nothing takes connections on " << env_.db_port;
    child->signal_group(SIGKILL);
    (void)child->wait();
    EXPECT_FALSE(site_database_live(env_, supervisor));
}

}  // namespace
}  // namespace fennox::services
