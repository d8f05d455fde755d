#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/tests/temp_dir.hpp"
#include "ca/ca_paths.hpp"
#include "ca/ensure_ca.hpp"
#include "ca/tests/support.hpp"

using namespace fennox::ca;
using namespace fennox::ca::testing;
using fennox::test_support::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 12;
constexpr int kProcesses = 6;

// Starts `count` processes that wait at a common gate, then open the authority in `ca_dir` at once;
// each writes the certificate text it got to out-N. Returns their pids.
std::vector<pid_t> start_openers(const fs::path& ca_dir, const fs::path& out_dir, int count) {
    int gate[2];
    if (::pipe(gate) != 0) return {};
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) < 0) {
            }  // returns 0 once the parent closes its end
            auto ca = ensure_ca(ca_dir);
            if (!ca) ::_exit(2);
            try {
                write_text(out_dir / ("out-" + std::to_string(i)), ca->cert_pem());
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        if (pid > 0) pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // open the gate
    return pids;
}

}  // namespace

TEST(EnsureCaConcurrency, ProcessesStartingTogetherEndWithOneAuthority) {
    for (int round = 0; round < kRounds; ++round) {
        // Odd rounds start beside a lone certificate of an older authority, which must not survive
        // beside the new key.
        const bool stale_cert = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (stale_cert ? " (stale rootCA.pem)" : " (empty)"));
        TempDir tmp;
        const fs::path ca_dir = tmp / "ca";
        std::string stale;
        if (stale_cert) {
            ASSERT_TRUE(ensure_ca(ca_dir));
            stale = read_text(root_cert_path(ca_dir));
            fs::remove(root_key_path(ca_dir));
        }

        std::vector<pid_t> pids = start_openers(ca_dir, tmp.path(), kProcesses);
        ASSERT_EQ(pids.size(), static_cast<size_t>(kProcesses));
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }

        const std::string cert = read_text(root_cert_path(ca_dir));
        EXPECT_NE(cert, stale);
        EXPECT_TRUE(key_matches_cert(cert, read_text(root_key_path(ca_dir))));
        for (int i = 0; i < kProcesses; ++i) {
            EXPECT_EQ(read_text(tmp / ("out-" + std::to_string(i))), cert) << "process " << i;
        }
        EXPECT_EQ(names_in(ca_dir), (std::set<std::string>{"rootCA-key.pem", "rootCA.lock", "rootCA.pem"}));
    }
}
