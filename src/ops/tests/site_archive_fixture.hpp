#pragma once
// A fresh context with a stopped site whose folder looks like one that ran, for the export and import
// tests. Downloads go to a closed port and the helper refuses, so nothing reaches the network or the
// machine.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/tests/scoped_env.hpp"
#include "ops_fixture.hpp"
#include "runtime/zip_inspect.hpp"

namespace fennox::ops::test {

namespace fs = std::filesystem;
using test_support::new_site;
using test_support::ScopedEnv;
using test_support::write_text;

class SiteArchiveTest : public test_support::OfflineOpsTest {
protected:
    // A stopped site with a folder like one that ran: WordPress files, a data folder, pid files, logs.
    Site make_site(const std::string& name, std::uint16_t http) {
        NewSite record = new_site(name, http, static_cast<std::uint16_t>(http + 10000));
        record.path = (ctx().paths.sites_dir() / name).string();
        const Site site = store_site(record);
        const fs::path dir = ctx().paths.sites_dir() / name;
        write_text(dir / "app/index.php", "<?php echo 'hello';");
        write_text(dir / "app/wp-config.php",
                   fmt::format("<?php\ndefine( 'DB_HOST', '127.0.0.1:{}' );\ndefine( 'DB_NAME', 'wp_{}' );\n", http + 2000, name));
        write_text(dir / "db/mysql/user.MYD", "users");
        write_text(dir / "run/mariadb.pid", "4242");
        write_text(dir / "logs/php.log", "old");
        return site;
    }

    std::vector<std::string> entries(const fs::path& zip) {
        auto listed = runtime::list_zip(zip);
        EXPECT_TRUE(listed) << listed.error().message();
        std::vector<std::string> names;
        if (listed) {
            for (const auto& e : *listed) names.push_back(e.name);
        }
        return names;
    }
};

}  // namespace fennox::ops::test
