/*
 * The tests check how the sites kept in a store become the route list of the front proxy. Each
 * test inserts sites into a fresh store in a temporary folder, asks for the routes through the
 * fixture's scope, and compares routes and warnings. A stored domain that cannot be used costs one
 * site its route, while a store that cannot be read fails the whole listing. No test starts nginx.
 */
#include <gtest/gtest.h>

#include "access/front_proxy.hpp"
#include "ca/ca_paths.hpp"
#include "ca/local_ca.hpp"
#include "store/sqlite.hpp"
#include "support.hpp"
#include "world.hpp"

namespace fs = std::filesystem;

namespace fennox::access::test {
namespace {

// One name fills the domain, the folder and the database name, so two sites in a test need
// different names as well as ports. The HTTPS port is derived: port 10002 gives 20002.
NewSite new_site(const std::string& name, std::uint16_t port, bool https) {
    return NewSite{name, name + ".local", "/srv/" + name, "8.3", "nginx", "mariadb", "11.8.8", name, port,
                   static_cast<std::uint16_t>(port + 10000), https};
}

// A store with sites, and a front proxy whose nginx does not exist: an apply would fail at once.
class RoutesTest : public AccessTest {
protected:
    // Members are initialised in this order: the folder comes first because the paths are built
    // from it, and the scope last because it takes all the others.
    TempDir dir;
    Paths paths = paths_below(dir.path());
    GlobalConfig config = GlobalConfig::defaults();
    fs::path ca_dir = paths.ca_dir();
    Store store = open_store(paths);
    router::Router router{dir / "no-nginx", paths.router_dir()};
    ca::LocalCa authority = open_ca(paths);
    AccessScope scope{store, router, paths, config, ca_dir, authority};
};

TEST_F(RoutesTest, EveryStoredSiteHasARouteInNameOrder) {
    ASSERT_TRUE(store.insert_site(new_site("shop", 10002, true)));
    ASSERT_TRUE(store.insert_site(new_site("blog", 10001, false)));
    // Only docs is set to Running, yet all three sites are expected below, so the status does not
    // decide who gets a route.
    auto running = store.insert_site(new_site("docs", 10003, false));
    ASSERT_TRUE(running);
    ASSERT_TRUE(store.update_status(running->id, SiteStatus::Running));

    const auto routes = front_proxy_routes(scope);
    ASSERT_TRUE(routes) << routes.error().message();
    // The expected port is the site's plain one even with HTTPS on: shop gets 10002, not 20002.
    // Certificate paths are filled in for plain HTTP sites too.
    auto route = [&](const std::string& domain, std::uint16_t port, bool https) {
        return router::RouteEntry{domain, "127.0.0.1", ca_dir / "sites" / domain / "cert.pem",
                                  ca_dir / "sites" / domain / "key.pem", port, https};
    };
    EXPECT_EQ(routes->routes, (std::vector<router::RouteEntry>{route("blog.local", 10001, false),
                                                               route("docs.local", 10003, false),
                                                               route("shop.local", 10002, true)}));
    EXPECT_EQ(routes->warnings, std::vector<std::string>{});
    EXPECT_EQ(routes->routes[0].cert_file, ca::site_cert_path(ca_dir, "blog.local"));
    EXPECT_EQ(routes->routes[0].key_file, ca::site_key_path(ca_dir, "blog.local"));
}

// A stored value that may not go into the configuration costs only its own site the route.
TEST_F(RoutesTest, ASiteWithABadStoredDomainIsLeftOutWithAWarning) {
    ASSERT_TRUE(store.insert_site(new_site("blog", 10001, false)));
    NewSite bad = new_site("broken", 10002, false);
    // Written out as it stands, this text would end the current nginx block and open another.
    bad.domain = "broken.local;}server{";
    ASSERT_TRUE(store.insert_site(bad));
    ASSERT_TRUE(store.insert_site(new_site("shop", 10003, false)));

    const auto routes = front_proxy_routes(scope);
    ASSERT_TRUE(routes) << routes.error().message();
    ASSERT_EQ(routes->routes.size(), 2u);
    EXPECT_EQ(routes->routes[0].domain, "blog.local");
    EXPECT_EQ(routes->routes[1].domain, "shop.local");
    ASSERT_EQ(routes->warnings.size(), 1u);
    EXPECT_TRUE(routes->warnings[0].starts_with("site broken is left out of the front proxy: ")) << routes->warnings[0];
}

TEST_F(RoutesTest, SitesThatCannotBeListedGiveOneWarningAndTouchNothing) {
    write_script(dir / "helper", "touch '" + (dir / "helper-ran").string() + "'\n");
    ScopedEnv helper("FENNOX_HELPER", (dir / "helper").string());
    // A second connection renames the table behind the open store, so the next listing fails
    // inside SQLite.
    auto other = store::Connection::open(paths.db_file(), 1000);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("ALTER TABLE sites RENAME TO sites_gone"));

    const auto routes = front_proxy_routes(scope);
    ASSERT_FALSE(routes);
    EXPECT_EQ(routes.error().kind(), AppError::Kind::Internal);
    // The warning is the same whether or not elevation is allowed, because the listing fails
    // before either the configuration or the helper is reached.
    for (bool allow : {false, true}) {
        EXPECT_EQ(ensure_front_proxy(scope, allow), std::vector<std::string>{"internal: sqlite error: no such table: sites"});
    }
    EXPECT_FALSE(fs::exists(paths.router_dir() / "conf"));
    EXPECT_FALSE(fs::exists(dir / "helper-ran"));
}

TEST_F(RoutesTest, TheFrontProxysNginxIsTheConfiguredVersionsInTheRuntimeCache) {
    EXPECT_EQ(front_proxy_nginx(paths, config), paths.data_dir / "runtimes" / "nginx" / "1.30.4" / "nginx");
    GlobalConfig broken = config;
    // The parent step would lead out of the nginx folder of the cache, so no path is given.
    broken.default_nginx = "../1.30";
    EXPECT_FALSE(front_proxy_nginx(paths, broken));
}

}  // namespace
}  // namespace fennox::access::test
