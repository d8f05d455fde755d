// fennox-helper built for tests: the same run as the program, aimed by test-only variables at files of the
// test's own. It never works on the system hosts file or trust store: where a test names none, the path lies
// under /proc, where nothing can be created.
//   FENNOX_TEST_HOSTS_PATH   the hosts file
//   FENNOX_TEST_TRUST_DIR    the trust folder
//   FENNOX_TEST_TRUST_UPDATE the program that rebuilds the store
//   FENNOX_TEST_PAUSE_DIR    once the new hosts text is complete: create "paused" there, then wait for "resume"
//   FENNOX_TEST_FLUSH_LOG    each name-cache flush appends a line to this file instead of flushing the system's
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "helper/helper_main.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path nowhere = "/proc/fennox-helper-test";

fs::path test_path(const char* name, const fs::path& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? fs::path(value) : otherwise;
}

void append_line(const fs::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Tells the test the run has reached its pause point and waits (at most two minutes) until it may go on.
void pause_in(const fs::path& dir) {
    append_line(dir / "paused", "paused\n");
    for (int i = 0; i < 12000 && !fs::exists(dir / "resume"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void aim_at_test_files(fennox::helper::RunContext& ctx) {
    ctx.hosts.path = test_path("FENNOX_TEST_HOSTS_PATH", nowhere / "hosts");
    ctx.trust.dir = test_path("FENNOX_TEST_TRUST_DIR", nowhere / "trust");
    ctx.trust.update_program = test_path("FENNOX_TEST_TRUST_UPDATE", nowhere / "update");
    if (const char* dir = std::getenv("FENNOX_TEST_PAUSE_DIR")) {
        ctx.hosts.before_replace = [dir = fs::path(dir)] { pause_in(dir); };
    }
    const fs::path flush_log = test_path("FENNOX_TEST_FLUSH_LOG", {});
    ctx.flush = [flush_log] {
        if (!flush_log.empty()) append_line(flush_log, "flush\n");
    };
}

}  // namespace

int main(int argc, char** argv) { return fennox::helper::helper_main(argc, argv, aim_at_test_files); }
