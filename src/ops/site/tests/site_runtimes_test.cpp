/*
 * Checks that installing a runtime reports the right progress and that a site whose PHP cannot run
 * ends in the error status. The fixture directs downloads to a loopback server through an
 * environment variable and gathers progress events in a list. A test first tells the server what
 * to answer, then runs the operation, then compares its result with the events. Taking the events
 * empties the list, so each look covers just what happened since the last one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "app/tests/scoped_env.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site/start_stop.hpp"
#include "ops/tests/ops_fixture.hpp"
#include "platform/spawn.hpp"
#include "runtime/catalog.hpp"
#include "runtime/tests/loopback_server.hpp"

using namespace fennox;
using namespace fennox::ops;
using namespace fennox::test_support;
using runtime::RuntimeKind;
namespace fs = std::filesystem;

namespace {

// Runtimes come from a loopback server that stands in for every download host; the progress the
// operations report is collected.
class SiteRuntimes : public OpsTest {
protected:
    void SetUp() override {
        // The base class goes first, because the next line already uses the context.
        OpsTest::SetUp();
        ctx().progress.set_sink([this](ProgressEvent event) {
            // The lock keeps the list intact if an event is reported from another thread than the
            // one reading it.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        });
    }

    // Serves `body` where the runtime manager downloads this runtime from.
    void serve_runtime(RuntimeKind kind, const std::string& version, std::string body) {
        auto entry = ctx().runtimes.lookup(kind, version, runtime::host_platform);
        // A version that the lookup does not know still has a download address, worked out from
        // its kind and number.
        if (!entry) entry = runtime::runtime_source(kind, version, runtime::host_platform);
        ASSERT_TRUE(entry);
        // Guards against a test that would reach a real download host. A failed ASSERT leaves just
        // this helper and not the calling test, which then goes on with nothing served.
        ASSERT_TRUE(entry->url.starts_with(server_.base_url())) << entry->url;
        // Cutting off the base address leaves the path the server is asked for.
        server_.serve(entry->url.substr(server_.base_url().size()), std::move(body));
    }

    std::vector<ProgressEvent> take_events() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

    // A gzip-compressed tar archive holding one executable script "php".
    std::string php_archive(const std::string& script) {
        const fs::path folder = dir_ / "archive";
        write_text(folder / "php", script);
        // tar stores these permission bits, so the script is still executable once unpacked.
        fs::permissions(folder / "php", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        platform::SpawnOptions tar;
        tar.program = "/bin/tar";
        // "-C" makes tar enter the folder first, so the archive holds "php" at its top and not
        // under a longer path. The archive itself is written outside that folder.
        tar.args = {"-czf", (dir_ / "php.tar.gz").string(), "-C", folder.string(), "php"};
        auto run = platform::run_to_exit(tar);
        EXPECT_TRUE(run && run->status.success());
        return read_text(dir_ / "php.tar.gz");
    }

    // Members are initialised in the order of declaration, so the server has to stand before
    // mirror_, which needs its address. Destruction runs the other way round, and the server
    // outlives the variable that points to it.
    runtime::test::LoopbackServer server_;
    ScopedEnv mirror_{"FENNOX_MIRROR", server_.base_url()};
    ScopedEnv helper_{"FENNOX_HELPER", (dir_ / "no-helper").string()};
    std::mutex mutex_;
    std::vector<ProgressEvent> events_;
};

TEST_F(SiteRuntimes, LabelsNameTheKindAndTheVersionAsRequested) {
    EXPECT_EQ(runtime_label(RuntimeKind::Php, "8.3.12"), "PHP 8.3.12");
    EXPECT_EQ(runtime_label(RuntimeKind::MariaDb, "11.4"), "MariaDB 11.4");
    EXPECT_EQ(runtime_label(RuntimeKind::MySql, "8.4.3"), "MySQL 8.4.3");
    EXPECT_EQ(runtime_label(RuntimeKind::WpCli, "2.12.0"), "WP-CLI 2.12.0");
}

TEST_F(SiteRuntimes, AnInstallReportsItsDownloadOnceAndACachedRuntimeNothing) {
    // A program that answers its version question, with a body long enough to report progress.
    serve_runtime(RuntimeKind::Nginx, "1.30.4", "#!/bin/sh\n#" + std::string(200000, 'n') + "\n");
    auto installed = install_runtime_with_progress(ctx(), RuntimeKind::Nginx, "1.30.4");
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(fs::exists(*installed));
    auto events = take_events();
    // How many events lie between the first and the last depends on how the body arrives, so just
    // the two ends are compared.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().name, "Downloading");
    EXPECT_EQ(events.front().detail, "nginx 1.30.4");
    EXPECT_EQ(events.back(), (ProgressEvent{"Downloaded", "nginx 1.30.4", std::nullopt, true}));

    // The second call finds the runtime in place: it returns the same path and leaves the event
    // list empty.
    auto again = install_runtime_with_progress(ctx(), RuntimeKind::Nginx, "1.30.4");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *installed);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(SiteRuntimes, AFetchThatCannotBeInstalledStillReportsDownloadedBeforeTheError) {
    // The body arrives complete and fails when it is unpacked. The download itself succeeded, so
    // its progress line has to be closed even though the call returns an error.
    serve_runtime(RuntimeKind::Php, "8.3.4", "this is no archive");
    auto installed = install_runtime_with_progress(ctx(), RuntimeKind::Php, "8.3.4");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), AppError::Kind::Runtime);
    auto events = take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (ProgressEvent{"Downloaded", "PHP 8.3.4", std::nullopt, true}));

    // Nothing fetched, nothing reported.
    auto missing = install_runtime_with_progress(ctx(), RuntimeKind::Php, "8.3.5");
    ASSERT_FALSE(missing);
    for (const auto& event : take_events()) EXPECT_NE(event.name, "Downloaded");
}

TEST_F(SiteRuntimes, AFailedDownloadIsNeverReportedAsDownloaded) {
    struct Case {
        const char* what;
        const char* version;
        std::function<void(const std::string& path)> serve;
    };
    // Each case has a version of its own and with it a path of its own, so the second cannot meet
    // the answer set up for the first.
    const std::vector<Case> cases = {
        {"an error status", "10.5.23", [&](const std::string& path) { server_.serve_status(path, 500); }},
        {"a dropped connection", "10.5.24", [&](const std::string& path) { server_.serve_dropped(path, 100000, 40000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = runtime::runtime_source(RuntimeKind::MariaDb, c.version, runtime::host_platform);
        ASSERT_TRUE(entry);
        c.serve(entry->url.substr(server_.base_url().size()));
        auto installed = install_runtime_with_progress(ctx(), RuntimeKind::MariaDb, c.version);
        ASSERT_FALSE(installed);
        for (const auto& event : take_events()) EXPECT_NE(event.name, "Downloaded");
    }
}

TEST_F(SiteRuntimes, AStartWhosePhpCannotRunHereEndsWithTheGlibcTextAndStatusError) {
    // This script fails whatever it is asked and prints its complaint to standard error. Version
    // 2.99 lies far above the glibc of a real system, so the host counts as too old wherever the
    // test runs.
    serve_runtime(RuntimeKind::Php, "8.3.4",
                  php_archive("#!/bin/sh\necho \"php: version 'GLIBC_2.99' not found\" >&2\nexit 1\n"));
    const Site site = store_site(new_site("blog", 18080, 28080));
    auto started = start_site(ctx(), site.id);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), AppError::Kind::Runtime);
    // The rest of the text depends on the glibc of the machine, so the comparison stops before it.
    EXPECT_TRUE(started.error().text().starts_with("PHP 8.3.4 needs glibc 2.99 and this system has "))
        << started.error().message();
    // Read from the store again, because `site` is a copy made before the start and does not show
    // the new status.
    EXPECT_EQ(ctx().store.get_site(site.id).value()->status, SiteStatus::Error);
    auto events = take_events();
    ASSERT_FALSE(events.empty());
    // The start announces itself before the events of the PHP download it sets off.
    EXPECT_EQ(events.front(), (ProgressEvent{"Starting", "blog", std::nullopt, false}));
}

}  // namespace
