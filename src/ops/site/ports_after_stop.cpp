#include "ops/site/ports_after_stop.hpp"

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "platform/socket_addr.hpp"
#include "platform/tcp.hpp"
#include "supervisor/port_holder.hpp"

namespace fennox::ops {

namespace {

using namespace std::chrono_literals;

// Sockets of a process that is just ending close with it; this covers the last of them.
constexpr auto kSettle = 2s;
constexpr auto kStep = 50ms;

struct SitePort {
    const char* what;
    std::uint16_t port;
};

std::vector<SitePort> answering(const std::vector<SitePort>& ports) {
    std::vector<SitePort> out;
    for (const auto& port : ports) {
        // The test a start makes before it spawns a service: another socket listens there. It makes no
        // connection, so a server that does not accept (or hangs) is found all the same.
        if (platform::probe_listen_addr(platform::SocketAddrV4::loopback(port.port)) == EADDRINUSE) {
            out.push_back(port);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> ports_still_answering(const services::SiteRuntimeEnv& env, bool mail_catcher) {
    std::vector<SitePort> left = {{"web server", env.http_port}, {"PHP", env.php_port}, {"database", env.db_port}};
    if (mail_catcher) left.insert(left.end(), {{"mail catcher", env.smtp_port}, {"mail catcher", env.mail_ui_port}});
    const auto deadline = std::chrono::steady_clock::now() + kSettle;
    while (!(left = answering(left)).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kStep);
    }
    std::vector<std::string> texts;
    for (const auto& port : left) {
        const std::string addr = platform::SocketAddrV4::loopback(port.port).to_string();
        if (auto holder = supervisor::port_holder_text(port.port, env.site_dir)) {
            texts.push_back(fmt::format("{} ({}; {})", addr, port.what, *holder));
        } else {
            texts.push_back(fmt::format("{} ({})", addr, port.what));
        }
    }
    return texts;
}

}  // namespace fennox::ops
