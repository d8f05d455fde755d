#pragma once
// A fresh application context in a temporary folder for the tests of the site operations.
#include <gtest/gtest.h>

#include <memory>

#include "app/tests/scoped_env.hpp"
#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/site_entrance.hpp"
#include "platform/spawn.hpp"
#include "store/tests/store_fixture.hpp"

namespace fennox::test_support {

class OpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = ops::AppContext::open_at(paths());
        ASSERT_TRUE(opened) << opened.error().message;
        ctx_ = std::move(*opened);
    }

    Paths paths() const {
        return Paths{dir_ / "data" / "fennox", dir_ / "config" / "fennox", dir_ / "cache" / "fennox"};
    }

    ops::AppContext& ctx() { return *ctx_; }

    Site store_site(const NewSite& record) {
        auto site = ctx_->store.insert_site(record);
        EXPECT_TRUE(site) << (site ? "" : site.error().message());
        return site ? *site : Site{};
    }

    // The site as the entrance hands it to a command; a failure of the entrance fails the test.
    ops::SiteEntry enter(std::int64_t id) { return ops::enter_site(*ctx_, id).value(); }

    // A stand-in for a site's server: /bin/sleep copied into the runtime cache under the file name
    // `program`, working in `cwd` for a minute; the pid file `pid_file`, when given, names it.
    platform::ChildProcess run_stand_in(const std::string& program, const std::filesystem::path& cwd,
                                        const std::filesystem::path& pid_file = {}) {
        const std::filesystem::path exe = ctx_->paths.runtimes_dir() / "stand-ins" / program;
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::create_directories(cwd);
        // A stand-in that already runs cannot be written again.
        if (!std::filesystem::exists(exe)) std::filesystem::copy_file("/bin/sleep", exe);
        platform::SpawnOptions options;
        options.program = exe;
        options.args = {"60"};
        options.cwd = cwd;
        auto child = platform::spawn(options).value();
        if (!pid_file.empty()) write_text(pid_file, std::to_string(child.pid()));
        return child;
    }

    // The site's database server, PHP and web server as stand-ins that its pid files name.
    std::vector<platform::ChildProcess> run_site_stand_ins(const std::filesystem::path& site_dir) {
        std::vector<platform::ChildProcess> children;
        for (const auto& [program, pid_stem] : {std::pair{"mariadbd", "mariadb"}, {"php", "php"}, {"nginx", "nginx"}}) {
            children.push_back(run_stand_in(program, site_dir, site_dir / "run" / (std::string(pid_stem) + ".pid")));
        }
        return children;
    }

    TempDir dir_;
    std::unique_ptr<ops::AppContext> ctx_;
};

// OpsTest where nothing reaches the network or the machine: downloads go to a closed port, and the
// privileged helper refuses every request (it notes its arguments beside itself, in "{helper}.args").
class OfflineOpsTest : public OpsTest {
protected:
    void SetUp() override {
        write_text(helper_, "#!/bin/sh\necho \"$@\" >> \"$0.args\"\nexit 1\n");
        std::filesystem::permissions(helper_, std::filesystem::perms::owner_all);
        OpsTest::SetUp();
    }

    std::filesystem::path helper_ = dir_ / "helper" / "fennox-helper";
    ScopedEnv mirror_{"FENNOX_MIRROR", "http://127.0.0.1:1"};
    ScopedEnv helper_env_{"FENNOX_HELPER", helper_.string()};
};

}  // namespace fennox::test_support
