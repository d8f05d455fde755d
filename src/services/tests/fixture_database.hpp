#pragma once
// The fixture site's database for the tests that need a real server (this machine's MariaDB): its
// env and plan, a supervisor to run it, and the client run as root against it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/spawn.hpp"
#include "services/db_client.hpp"
#include "services/site_services.hpp"
#include "services/tests/fixture.hpp"
#include "services/tests/net_helpers.hpp"
#include "supervisor/supervisor.hpp"

namespace fennox::services::testing {

struct FixtureDatabase {
    FixtureDatabase(const fs::path& site_dir, std::uint16_t port)
        : env(fixture_env(site_dir, port, "nginx", false, false)), plan(fixture_plan(false, "")) {}

    // Runs `statements` with the client as root, in batch mode without column names, and returns
    // what it printed; a failure fails the test.
    std::string sql(const std::string& statements) const {
        platform::SpawnOptions command = db_tool_command(env, plan, plan.db_client);
        command.args.insert(command.args.end(), {"--user=root", "--batch", "--skip-column-names", "-e", statements});
        command.out = platform::Stdio::pipe();
        command.err = platform::Stdio::pipe();
        auto run = platform::run_to_exit(command);
        EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message());
        return run ? run->out : std::string();
    }

    SiteRuntimeEnv env;
    SiteRuntimePlan plan;
    supervisor::Supervisor sup;
};

// A test with the fixture database running from the start (skipped where the Debian server
// packages are missing), stopped at the end.
class FixtureDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!debian_servers_installed()) GTEST_SKIP() << "the Debian server packages are not installed";
        const auto port = reserve_site_ports();
        ASSERT_NE(port, 0);
        db_.emplace(dir_.path() / "site", port);
        ASSERT_TRUE(start_site_database(db_->env, db_->sup, db_->plan));
    }
    void TearDown() override {
        if (db_) (void)stop_site_services(db_->env, db_->sup);
    }

    TempDir dir_;
    std::optional<FixtureDatabase> db_;
};

}  // namespace fennox::services::testing
