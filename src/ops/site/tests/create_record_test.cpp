/*
 * Exercises insert_site_record and allocate_site_ports against the fixture's real store and sites
 * folder. The tests build a request, change the field under test and check the stored record or
 * the exact refusal. Refusals are also checked for what they leave behind: the number of records,
 * and in one case the files of a folder that was already there. Records that should be in the way
 * are inserted first, within the same test.
 */
#include <gtest/gtest.h>

#include "app/tests/reserved_ports.hpp"
#include "ops/site/create_record.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/wordpress_pending.hpp"
#include "ops/tests/ops_fixture.hpp"
#include "runtime/php_version.hpp"

using namespace fennox;
using namespace fennox::ops;
using namespace fennox::test_support;

namespace {

class CreateRecord : public OpsTest {
protected:
    // Leaves domain, PHP version and WordPress version unset, so a test that does not change them
    // sees what insert_site_record chooses itself.
    CreateSiteRequest request(std::string name) {
        CreateSiteRequest r;
        r.name = std::move(name);
        r.title = "T";
        r.admin_user = "admin";
        r.admin_password = "pw";
        r.admin_email = "admin@example.com";
        return r;
    }

    // Calls value() on the store's answer, so a failed listing throws and fails the test instead
    // of passing for a count of zero.
    std::size_t site_count() { return ctx().store.list_sites().value().size(); }
};

TEST_F(CreateRecord, TheRecordOfATypedName) {
    auto site = insert_site_record(ctx(), request("My Blog"));
    // The ASSERT has to come before the dereferences below: reading a Site out of an expected that
    // holds an error is undefined behaviour.
    ASSERT_TRUE(site) << site.error().message();
    EXPECT_EQ(site->name, "my-blog");
    EXPECT_EQ(site->domain, "my-blog.local");
    // Database names take underscores, not hyphens.
    EXPECT_EQ(site->db_name, "my_blog");
    EXPECT_EQ(site->path, (ctx().paths.sites_dir() / "my-blog").string());
    // The expected version is resolved from the configured default at run time, so the test does
    // not depend on a particular PHP release.
    EXPECT_EQ(site->php_version, runtime::resolve_php_version(ctx().config.default_php, runtime::host_platform));
    EXPECT_EQ(site->web_server, "nginx");
    EXPECT_EQ(site->db_engine, "mariadb");
    EXPECT_EQ(site->status, SiteStatus::Stopped);
    EXPECT_FALSE(site->https);
    EXPECT_GE(site->http_port, ctx().config.http_port_base);
    // The bound is 61535: a site's ports reach up to 4000 above its HTTP port, and 61535 + 4000 =
    // 65535 is the highest port there is.
    EXPECT_LE(site->http_port, max_site_http_port);
    EXPECT_GT(site->https_port, site->http_port);
    // Inserting the record must not create the site's folder; the path stored above only says
    // where it will be.
    EXPECT_FALSE(std::filesystem::exists(ctx().paths.sites_dir() / "my-blog"));
}

TEST_F(CreateRecord, AGivenDomainIsNormalisedAndAVersionIsKept) {
    auto r = request("shop");
    // Outer spaces and both trailing dots go and the case is lowered, which gives
    // shop.example.test.
    r.domain = "  Shop.Example.TEST.. ";
    r.php_version = "8.2.36";
    // The spaces around the word must not make the version invalid; the test shows this only
    // through the insert succeeding.
    r.wp_version = " latest ";
    auto site = insert_site_record(ctx(), r);
    ASSERT_TRUE(site) << site.error().message();
    EXPECT_EQ(site->domain, "shop.example.test");
    EXPECT_EQ(site->php_version, "8.2.36");
}

TEST_F(CreateRecord, BadInputStoresNothing) {
    struct Case {
        CreateSiteRequest request;
        AppError::Kind kind;
        std::string text_start;
    };
    // Takes the change as a generic callable, so each row below spells out just the one field that
    // makes an otherwise valid request fail.
    auto with = [&](std::string name, auto change) {
        auto r = request(std::move(name));
        change(r);
        return r;
    };
    // The rows hold only the start of the expected text. The 64-character name is one longer than
    // a DNS label may be, and the row with ../ in its PHP version shows that path parts are
    // refused as a version.
    const Case cases[] = {
        {request("  ..  "), AppError::Kind::Validation, "invalid site name"},
        {request(std::string(64, 'x')), AppError::Kind::Validation, "invalid site name 'xxx"},
        {with("a", [](auto& r) { r.domain = "localhost"; }), AppError::Kind::Validation, "localhost has no extension"},
        {with("a", [](auto& r) { r.domain = "10.0.0.1"; }), AppError::Kind::Validation,
         "10.0.0.1 would be read as an IP address"},
        {with("a", [](auto& r) { r.php_version = "8.3/../../x"; }), AppError::Kind::Validation,
         "PHP version: invalid version '8.3/../../x': use numbers separated by dots, such as 8.3 or 11.8.8"},
        {with("a", [](auto& r) { r.wp_version = "6.8;x"; }), AppError::Kind::Validation,
         "WordPress version: invalid version '6.8;x': use numbers separated by dots, such as 6.8.2, or latest"},
    };
    for (const auto& c : cases) {
        auto site = insert_site_record(ctx(), c.request);
        ASSERT_FALSE(site) << c.request.name;
        EXPECT_EQ(site.error().kind(), c.kind) << site.error().message();
        EXPECT_TRUE(site.error().text().starts_with(c.text_start)) << site.error().message();
    }
    // Counted once after the loop, which is enough: a record left by any of the refused requests
    // would still be there.
    EXPECT_EQ(site_count(), 0u);
}

// A site that keeps its name after its domain moved still owns the name: the refusal names the
// site and where it is now, never the store's own uniqueness failure. A site left by a create that
// ended before WordPress was installed is in the way too, and the refusal says how to finish it.
TEST_F(CreateRecord, ASecondSiteWithTheSameDomainOrNameIsAConflict) {
    // Four sites are set up: my-blog and half keep their default domains, while blog2 and
    // half-moved are moved to others. A request for a moved site's name therefore finds its
    // default domain free and can clash on the name alone.
    ASSERT_TRUE(insert_site_record(ctx(), request("My Blog")));
    auto moved = insert_site_record(ctx(), request("blog2"));
    ASSERT_TRUE(moved);
    ASSERT_TRUE(ctx().store.update_domain(moved->id, "blog2.test"));
    for (const std::string name : {"half", "half-moved"}) {
        auto half = insert_site_record(ctx(), request(name));
        ASSERT_TRUE(half);
        ASSERT_TRUE(mark_wordpress_pending(ctx().paths.sites_dir() / name));
        if (name == "half-moved") {
            ASSERT_TRUE(ctx().store.update_domain(half->id, "half.test"));
        }
    }
    // A request for my blog clashes on both domain and name, and the domain is what gets reported.
    // BLOG2 and Half Moved are first reduced to blog2 and half-moved, so another spelling does not
    // get past the check. The two half sites add the line about the unfinished create to whichever
    // clash was found.
    const std::pair<std::string, std::string> cases[] = {
        {"my blog", "domain my-blog.local already exists"},
        {"blog2", "a site named blog2 already exists (at blog2.test)"},
        {"BLOG2", "a site named blog2 already exists (at blog2.test)"},
        {"half", "domain half.local already exists\nhalf has no WordPress installed: its create did not finish. Run "
                 "`fennox delete half`, then create it again"},
        {"Half Moved", "a site named half-moved already exists (at half.test)\nhalf-moved has no WordPress installed: "
                       "its create did not finish. Run `fennox delete half-moved`, then create it again"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        auto again = insert_site_record(ctx(), request(name));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), AppError::conflict(message));
        EXPECT_EQ(again.error().message(), message);
    }
    // Only the four sites from the setup remain; no refused request added a fifth.
    EXPECT_EQ(site_count(), 4u);
}

// A folder under the name that no stored site owns may hold another site's files and database (a
// crash's leftover, or a record lost): create refuses it and leaves it exactly as it was.
TEST_F(CreateRecord, AFolderNoSiteOwnsIsNotTakenOver) {
    const std::filesystem::path folder = ctx().paths.sites_dir() / "other";
    write_text(folder / "db" / "mysql" / "user.MYD", "their data");
    // A symbolic link to a directory takes the name as much as a real folder does, and the refusal
    // must name the link's own path, not its target.
    std::filesystem::create_directory_symlink(folder, ctx().paths.sites_dir() / "linked");
    for (const std::string name : {"other", "Other", "linked"}) {
        SCOPED_TRACE(name);
        auto site = insert_site_record(ctx(), request(name));
        ASSERT_FALSE(site);
        EXPECT_EQ(site.error().kind(), AppError::Kind::Validation);
        // Other and other lead to the same folder, so both refusals name the lower-case path.
        const std::string slug = name == "linked" ? "linked" : "other";
        EXPECT_EQ(site.error().text(), "create: " + (ctx().paths.sites_dir() / slug).string() +
                                           " already exists and belongs to no site; remove it or choose another name "
                                           "(`fennox prune` lists such folders)");
    }
    EXPECT_EQ(site_count(), 0u);
    EXPECT_EQ(read_text(folder / "db" / "mysql" / "user.MYD"), "their data");
    // The iterator does not descend, so the one entry is db: nothing was added beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(CreateRecord, TheHttpsSearchStartsAboveTheHttpPort) {
    // The search takes the first ports it finds free: the site's five from the base, and the one
    // above it. Reserved, no test beside this one binds them meanwhile.
    static constexpr std::uint16_t searched[] = {0, 1, 1000, 2000, 3000, 4000};
    const std::uint16_t base = test_support::reserve_port_block(searched);
    // A base of 0 means no block could be reserved, and the expectations below would then be
    // meaningless.
    ASSERT_NE(base, 0);
    // Both searches get the same base. The HTTP port takes it, so the HTTPS search has to move on
    // to base + 1 rather than hand out the same port twice.
    auto ports = allocate_site_ports(ctx().store, base, base);
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->first, base);
    EXPECT_EQ(ports->second, base + 1);
}

// The refusal names the ports it searched, after the words callers know.
TEST_F(CreateRecord, AnHttpPortAbove61535CountsAsNoFreePort) {
    // This record holds 61535, so a search from there has one candidate and finds it taken. From
    // 61536 or 62000 the range is empty from the outset, and that must give the same PortBusy
    // refusal rather than wrap round or go past the limit.
    store_site(new_site("edge", max_site_http_port, 20000));
    const std::pair<std::uint16_t, std::string> cases[] = {
        {max_site_http_port, "no free port available in range 61535..=61535"},
        {61536, "no free port available in range 61536..=61535"},
        {62000, "no free port available in range 62000..=61535"},
    };
    for (const auto& [base, message] : cases) {
        auto ports = allocate_site_ports(ctx().store, base, 20000);
        ASSERT_FALSE(ports) << base;
        EXPECT_EQ(ports.error().kind(), AppError::Kind::PortBusy);
        EXPECT_EQ(ports.error().message(), message);
    }
}

}  // namespace
