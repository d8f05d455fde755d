#pragma once
// A fresh application context in a temporary folder for the tests of the site operations.
#include <gtest/gtest.h>

#include <memory>

#include "app/tests/scoped_env.hpp"
#include "app/tests/temp_dir.hpp"
#include "app/tests/text_files.hpp"
#include "ops/app_context.hpp"
#include "ops/site_entrance.hpp"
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
