#pragma once
#include "app/tests/loopback_listener.hpp"
#include "app/tests/reserved_ports.hpp"
#include "app/tests/temp_dir.hpp"
// Shared pieces of the supervisor tests: a temporary site folder, reserved ports, the fake service.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/proc_info.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "supervisor/events.hpp"

namespace fennox::supervisor {

inline void PrintTo(const ServiceEvent& ev, std::ostream* os) {
    *os << kind_name(ev.kind) << "(" << ev.name;
    if (ev.kind == ServiceEvent::Kind::Started) *os << ", pid " << ev.pid;
    if (!ev.text.empty()) *os << ", \"" << ev.text << "\"";
    if (ev.kind == ServiceEvent::Kind::Exited) {
        *os << ", code " << (ev.code ? std::to_string(*ev.code) : "none") << ", requested " << ev.requested;
    }
    *os << ")";
}

}  // namespace fennox::supervisor

namespace fennox::supervisor::test {

inline const std::filesystem::path kFakeService = FAKE_SERVICE;

using TempDir = fennox::test_support::TempDir;

// A port for a service of the test to listen on, reserved for this test process.
inline std::uint16_t reserved_port() { return fennox::test_support::reserve_port(); }

// Holds a listener on 127.0.0.1:port until dropped.
using Listener = fennox::test_support::LoopbackListener;

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Starts the fake service in its own session in `cwd`, the way an earlier run would have left it.
inline platform::ChildProcess spawn_fake(const std::filesystem::path& cwd, std::vector<std::string> args,
                                         const std::filesystem::path& program = kFakeService) {
    platform::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    options.cwd = cwd;
    options.new_session = true;
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    auto child = platform::spawn(options);
    if (!child) {
        ADD_FAILURE() << child.error().message();
        std::abort();
    }
    return std::move(*child);
}

inline std::uint32_t read_pid(const std::filesystem::path& file) {
    std::uint32_t pid = 0;
    wait_until([&] {
        auto text = read_text(file);
        if (text.empty()) return false;
        pid = static_cast<std::uint32_t>(std::stoul(text));
        return true;
    });
    return pid;
}

}  // namespace fennox::supervisor::test
