#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcp.hpp"
#include "store/tests/store_fixture.hpp"

using namespace fennox;
using namespace fennox::test_support;

namespace {

// Finds a run of `count` consecutive ports that are free now, well away from the usual bases.
std::uint16_t free_run(int count) {
    for (std::uint32_t base = 30000 + (getpid() % 200) * 50; base < 60000; base += 97) {
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) ok = platform::probe_loopback_bind(static_cast<std::uint16_t>(base + i)) == 0;
        if (ok) return static_cast<std::uint16_t>(base);
    }
    return 0;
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
        base = free_run(8);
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

TEST_F(PortsTest, RangeLimits) {
    auto over = store->find_free_port(63536);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "no free port found in range 63536..=63535");
    auto far = store->find_free_port(64000);
    EXPECT_EQ(far.error().message(), "no free port found in range 64000..=63535");
    EXPECT_EQ(store::to_app_error(far.error()).message(), "internal: no free port found in range 64000..=63535");
    if (platform::probe_loopback_bind(63535) == 0) {
        EXPECT_EQ(store->find_free_port(63535).value(), 63535);
        // An HTTP result of 63535 leaves the HTTPS search nowhere to go.
        auto pair = store->allocate_port_pair(63535, 1);
        ASSERT_FALSE(pair);
        EXPECT_EQ(pair.error().message(), "no free port found in range 63536..=63535");
    }
}

TEST_F(PortsTest, StartZeroSearchesFromOne) {
    // Port 1 is privileged; as root it binds, otherwise the search moves on. Either way it is >= 1.
    auto p = store->find_free_port(0);
    ASSERT_TRUE(p);
    EXPECT_GE(*p, 1);
}
