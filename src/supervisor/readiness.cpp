#include "supervisor/readiness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "platform/tcp.hpp"

namespace fennox::supervisor {

namespace {

using Clock = std::chrono::steady_clock;

// A connection attempt to a loopback listener is answered at once; the cap only matters for an
// address that silently drops packets.
constexpr auto kConnectCap = std::chrono::milliseconds(1000);

// What a service that timed out never showed: the address it was to listen on, the line it was to
// print, or both.
std::string what_never_came(const std::optional<platform::SocketAddrV4>& addr, bool port_ok,
                            const std::optional<std::regex>& pattern, bool line_ok, std::chrono::milliseconds timeout) {
    const std::string limit = timeout.count() % 1000 == 0 ? fmt::format("{} s", timeout.count() / 1000)
                                                          : fmt::format("{} ms", timeout.count());
    std::string missing;
    if (addr && !port_ok) missing = fmt::format("nothing accepted a connection on {}", addr->to_string());
    if (pattern && !line_ok) {
        if (!missing.empty()) missing += ", and ";
        missing += "its output showed no line that says it is ready";
    }
    return fmt::format("{} within {}", missing, limit);
}

}  // namespace

std::expected<std::regex, SupervisorError> compile_ready_pattern(const std::string& pattern) {
    try {
        return std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        return std::unexpected(SupervisorError::other(e.what()));
    }
}

std::expected<void, SupervisorError> wait_ready(const std::string& name, const Readiness& readiness,
                                                const std::optional<std::regex>& pattern,
                                                platform::ChildProcess& child, OutputFollower& output) {
    auto timeout = readiness.timeout();
    if (!timeout) return {};
    auto addr = readiness.tcp_addr();
    bool port_ok = !addr;
    bool line_ok = !pattern;

    auto exited_immediately = [&](const platform::ExitStatus& status) {
        output.drain(true);
        return std::unexpected(SupervisorError::exited_immediately(name, status.code, status.signal, output.tail_snapshot()));
    };

    const auto deadline = Clock::now() + *timeout;
    for (;;) {
        for (const auto& line : output.drain()) {
            if (!line_ok && std::regex_search(line, *pattern)) line_ok = true;
        }
        if (!port_ok) {
            auto budget = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                     std::chrono::milliseconds(10), kConnectCap);
            port_ok = platform::tcp_connect_once(*addr, budget) == 0;
        }
        // Whoever answered, the service must still be there to count as ready.
        auto status = child.try_wait();
        if (status && *status) return exited_immediately(**status);
        if (port_ok && line_ok) return {};
        if (Clock::now() >= deadline) {
            return std::unexpected(
                SupervisorError::readiness_timeout(name, what_never_came(addr, port_ok, pattern, line_ok, *timeout)));
        }
        std::this_thread::sleep_for(kReadinessStep);
    }
}

}  // namespace fennox::supervisor
