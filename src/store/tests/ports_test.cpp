#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "app/tests/reserved_ports.hpp"
#include "platform/tcp.hpp"
#include "store/tests/store_fixture.hpp"

using namespace fennox;
using namespace fennox::test_support;

namespace {

bool free_now(std::uint16_t port) { return platform::probe_listen_addr(platform::SocketAddrV4::loopback(port)) == 0; }

// The block of ports from the base: `count` ports in a row, each with the same run 1000, 2000, ...
// 6000 above it, so a site stored in it and a new one searched from it hold only ports of the block.
// The searches bind ports of it for a moment, and expect them free: reserved, no test running beside
// this one binds them meanwhile.
std::uint16_t reserve_run(int count) {
    std::vector<std::uint16_t> offsets;
    for (int above = 0; above <= 6000; above += 1000) {
        for (int i = 0; i < count; ++i) offsets.push_back(static_cast<std::uint16_t>(above + i));
    }
    return reserve_port_block(offsets);
}

struct Listener {
    int fd;
    explicit Listener(std::uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        listen(fd, 1);
    }
    ~Listener() { close(fd); }
};

using PortPair = std::pair<std::uint16_t, std::uint16_t>;

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(std::move(Store::open(tmp / "fennox.sqlite3").value()));
        base = reserve_run(12);
        ASSERT_NE(base, 0);
    }
    TempDir tmp;
    std::optional<Store> store;
    std::uint16_t base = 0;
};

}  // namespace

TEST_F(PortsTest, PairSkipsStoredPortsInBothColumns) {
    // The HTTPS base lies just above the HTTP run so both searches stay inside the free run.
    std::uint16_t https_base = base + 4;
    EXPECT_EQ(store->allocate_port_pair(base, https_base).value(), PortPair(base, https_base));
    ASSERT_TRUE(store->insert_site(new_site("a", base, https_base)));
    EXPECT_EQ(store->allocate_port_pair(base, https_base).value(), PortPair(base + 1, https_base + 1));
    // A site whose HTTPS port is the next HTTP candidate pushes the HTTP search further.
    ASSERT_TRUE(store->insert_site(new_site("b", base + 7, base + 1)));
    EXPECT_EQ(store->find_free_port(base).value(), base + 2);
}

TEST_F(PortsTest, HttpsStartsAboveHttpWhenItsBaseIsLower) {
    EXPECT_EQ(store->allocate_port_pair(base, base).value(), PortPair(base, base + 1));
    EXPECT_EQ(store->allocate_port_pair(base, 1).value(), PortPair(base, base + 1));
}

TEST_F(PortsTest, PortInUseByAnotherProgramIsSkipped) {
    Listener busy(base);
    EXPECT_EQ(store->find_free_port(base).value(), base + 1);
}

// A new site's ports, its derived ones included, meet no port of a stored site (its two and its
// derived ones) and no port a program listens on.
TEST_F(PortsTest, NoPortOfANewSiteMeetsAStoredSitesPortOrAListener) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> stored;  // (HTTP, HTTPS) as offsets from the base
        std::vector<int> listening;
        int http_start, https_start;
        int http, https;
    };
    const std::vector<Case> cases = {
        {"a program listens on the candidate's database port", {}, {2000}, 0, 10, 1, 10},
        {"a program listens on the candidate's mail interface port", {}, {4000}, 0, 10, 1, 10},
        {"the base is a stopped site's PHP port", {{0, 10}}, {}, 1000, 1010, 1001, 1010},
        {"a stored site's HTTP port is the candidate's database port", {{2000, 10}}, {}, 0, 11, 1, 11},
        {"a stored site's HTTPS port is the candidate's PHP port", {{5, 1000}}, {}, 0, 11, 1, 11},
        {"the HTTPS candidate is a stored site's database port", {{0, 10}}, {}, 1, 2000, 1, 2002},
        {"the HTTPS candidate is the new site's own PHP port", {}, {}, 0, 1000, 0, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto fresh = Store::open(dir / "fennox.sqlite3");
        ASSERT_TRUE(fresh);
        int n = 0;
        for (const auto& [http, https] : c.stored) {
            ASSERT_TRUE(fresh->insert_site(new_site("s" + std::to_string(n++), base + http, base + https)));
        }
        std::vector<std::unique_ptr<Listener>> busy;
        for (int port : c.listening) busy.push_back(std::make_unique<Listener>(base + port));
        auto pair = fresh->allocate_port_pair(base + c.http_start, base + c.https_start);
        ASSERT_TRUE(pair) << pair.error().message();
        EXPECT_EQ(*pair, PortPair(base + c.http, base + c.https));
    }
}

TEST_F(PortsTest, AStoredSitesDerivedPortIsHeld) {
    ASSERT_TRUE(store->insert_site(new_site("a", base, base + 10)));
    for (int above : {0, 10, 1000, 2000, 3000, 4000}) EXPECT_TRUE(store->count_sites_using_port(base + above).value()) << above;
    for (int above : {1, 11, 999, 5000}) EXPECT_FALSE(store->count_sites_using_port(base + above).value()) << above;
    EXPECT_EQ(store->find_free_port(base + 2000).value(), base + 2001);
}

TEST_F(PortsTest, RangeLimits) {
    auto over = store->find_free_port(63536);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "no free port found in range 63536..=63535");
    auto far = store->find_free_port(64000);
    EXPECT_EQ(far.error().message(), "no free port found in range 64000..=63535");
    EXPECT_EQ(store::to_app_error(far.error()).message(), "internal: no free port found in range 64000..=63535");
    if (free_now(63535)) {
        EXPECT_EQ(store->find_free_port(63535).value(), 63535);
    }
    // A site's HTTP port stays at or below 61535, so its derived ports never pass 65535.
    auto pair = store->allocate_port_pair(61536, 1);
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error().message(), "no free port found in range 61536..=61535");
}

// A new site's port search that ran out is PortBusy with the range; a failing database is no
// shortage of ports and keeps its own text.
TEST_F(PortsTest, ASearchThatFailedAsTheSiteOperationsReportIt) {
    const std::pair<StoreError, AppError> cases[] = {
        {StoreError::no_free_port(61536, 61535), AppError::port_busy("61536..=61535")},
        {StoreError::sqlite({5, "database is locked"}), AppError::internal("sqlite error: database is locked")},
    };
    for (const auto& [error, reported] : cases) EXPECT_EQ(store::port_search_to_app_error(error), reported);
}

TEST_F(PortsTest, StartZeroSearchesFromOne) {
    // Port 1 is privileged; as root it binds, otherwise the search moves on. Either way it is >= 1.
    auto p = store->find_free_port(0);
    ASSERT_TRUE(p);
    EXPECT_GE(*p, 1);
}
