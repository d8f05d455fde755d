/*
 * Checks how a stored site record becomes the inputs its services start with: site_runtime_env
 * gives names, folders and ports, and site_runtime_plan gives program and library paths. The tests
 * store a record through the fixture, in one case alter the copy in memory, and pass it on with
 * the fixture's context. A record that breaks a rule must come back as an error, not as a
 * half-filled result.
 */
#include <gtest/gtest.h>

#include "ops/site/service_inputs.hpp"
#include "ops/tests/ops_fixture.hpp"

using namespace fennox;
using namespace fennox::ops;
using namespace fennox::test_support;
namespace fs = std::filesystem;

namespace {

class ServiceInputs : public OpsTest {};

TEST_F(ServiceInputs, EnvTakesTheRecordAndDerivesThePortsFromTheHttpPort) {
    auto record = new_site("blog", 8080, 20000);
    record.db_engine = "MariaDB";
    record.web_server = "Apache";
    record.https = true;
    const Site site = store_site(record);
    auto env = site_runtime_env(ctx(), site);
    ASSERT_TRUE(env) << env.error().message();
    EXPECT_EQ(env->name, "blog");
    EXPECT_EQ(env->domain, "blog.local");
    EXPECT_EQ(env->site_dir, ctx().paths.sites_dir() / "blog");
    EXPECT_EQ(env->php_version, "8.3.4");
    EXPECT_EQ(env->db_engine, "MariaDB");  // as stored
    EXPECT_EQ(env->web_server, "Apache");
    EXPECT_EQ(env->db_name, "wp_blog");
    // One configured account name serves as both database user and password.
    EXPECT_EQ(env->db_user, ctx().config.site_db_account);
    EXPECT_EQ(env->db_password, ctx().config.site_db_account);
    EXPECT_EQ(env->http_port, 8080);
    // The other ports lie at steps of 1000 above the HTTP port: 8080 gives 9080 for PHP, 10080 for
    // the database, 11080 for SMTP and 12080 for the mail pages. The 20000 passed to new_site
    // shows up in none of them.
    EXPECT_EQ(env->php_port, 9080);
    EXPECT_EQ(env->db_port, 10080);
    EXPECT_EQ(env->smtp_port, 11080);
    EXPECT_EQ(env->mail_ui_port, 12080);
    EXPECT_FALSE(env->fastcgi);
    EXPECT_FALSE(env->php_extension_dir);
    EXPECT_TRUE(env->https);
}

TEST_F(ServiceInputs, TheHighestHttpPortKeepsEveryDerivedPortInRange) {
    const Site top = store_site(new_site("top", max_site_http_port, 20000));
    auto env = site_runtime_env(ctx(), top);
    ASSERT_TRUE(env);
    // The mail pages have the largest offset, 4000, so the limit is 65535 - 4000 = 61535.
    EXPECT_EQ(env->mail_ui_port, 65535);

    // One higher, 61536, would need port 65536, which does not fit in 16 bits. The store accepts
    // such a record, so the refusal has to come from site_runtime_env.
    const Site above = store_site(new_site("above", max_site_http_port + 1, 20001));
    auto refused = site_runtime_env(ctx(), above);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Internal);
    EXPECT_NE(refused.error().text().find("61536"), std::string::npos) << refused.error().text();
}

TEST_F(ServiceInputs, ARecordThatBreaksTheNameRuleNamesNoFolder) {
    Site site = store_site(new_site("blog", 8080, 20000));
    // Version and name both become parts of a path, where ".." would climb out of the intended
    // folder. The stored record stays valid; just this copy is changed.
    site.php_version = "../8.3";
    EXPECT_FALSE(site_runtime_env(ctx(), site));
    EXPECT_FALSE(site_runtime_plan(ctx(), site));
    // A valid version again, so that the next refusal can come from the name alone.
    site.php_version = "8.3.4";
    site.name = "../blog";
    EXPECT_FALSE(site_runtime_env(ctx(), site));
}

TEST_F(ServiceInputs, PlanNamesTheRuntimeFoldersOfTheSite) {
    const Site site = store_site(new_site("blog", 8080, 20000));
    const auto& p = ctx().paths;
    const fs::path php = p.runtimes_dir() / "php" / "8.3.4";
    const fs::path db = p.runtimes_dir() / "mariadb" / "11.8.8";
    // An empty file is enough here, since a plan names the server and does not run it.
    write_text(db / "bin" / "mariadbd", "");
    auto plan = site_runtime_plan(ctx(), site);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->php, php / "php");
    EXPECT_EQ(plan->db_server, db / "bin" / "mariadbd");
    // Compares the version folder and leaves the program's file name open.
    EXPECT_EQ(plan->nginx.parent_path(), p.runtimes_dir() / "nginx" / ctx().config.default_nginx);
    EXPECT_FALSE(plan->php_cgi);
    EXPECT_FALSE(plan->php_library_path);
    // A MariaDB of another system release brings its libraries in its own folder.
    EXPECT_EQ(plan->db_library_path, runtime::runtime_library_path(db));
    EXPECT_FALSE(plan->apache);
    EXPECT_FALSE(plan->mailpit);

    // Mailpit is optional: the first plan had none, and a plan made after its file appears finds
    // it without any change to the site or the configuration.
    write_text(p.runtimes_dir() / "mailpit" / "1.28.0" / "mailpit", "");
    plan = site_runtime_plan(ctx(), site);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->mailpit, p.runtimes_dir() / "mailpit" / "1.28.0" / "mailpit");
}

TEST_F(ServiceInputs, AMysqlSiteInAnyLetterCaseGetsMysqlAndItsLibraryPath) {
    auto record = new_site("shop", 8090, 20010);
    record.db_engine = "MySQL";
    record.db_version = "8.4.3";
    const Site site = store_site(record);
    auto plan = site_runtime_plan(ctx(), site);
    ASSERT_TRUE(plan);
    const fs::path mysql = ctx().paths.runtimes_dir() / "mysql" / "8.4.3";
    // Going up twice drops the server's file name and the folder that holds it. What is left must
    // be the version folder, in lower case although the record says "MySQL".
    EXPECT_EQ(plan->db_server.parent_path().parent_path(), mysql);
    ASSERT_TRUE(plan->db_library_path);
    EXPECT_EQ(*plan->db_library_path, runtime::runtime_library_path(mysql));
}

}  // namespace
