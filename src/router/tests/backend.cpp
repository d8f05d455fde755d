#include "router/tests/backend.hpp"

#include <httplib.h>

#include <chrono>
#include <vector>

#include "app/tests/reserved_ports.hpp"
#include "router/tests/fixture.hpp"

namespace fennox::router::testing {

Backend::Backend(std::string name) : server_(std::make_unique<httplib::Server>()) {
    server_->Get(".*", [name](const httplib::Request& request, httplib::Response& response) {
        response.set_content(name + "\nHost: " + request.get_header_value("Host") +
                                 "\nX-Forwarded-Proto: " + request.get_header_value("X-Forwarded-Proto") + "\n",
                             "text/plain");
    });
    port_ = test_support::reserve_port();
    EXPECT_TRUE(server_->bind_to_port("127.0.0.1", port_)) << "127.0.0.1:" << port_;
    // Bound and listening already: connections queue until the thread accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() reaches only a server whose accept loop has begun; a backend dropped before that would
    // leave its thread accepting for ever. Wait (at most 5 s) until the loop runs.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Backend::~Backend() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::uint16_t closed_port() { return test_support::reserve_port(); }

CurlReply curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "10", "-w", "\n%{http_code} %{http_version}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run(argv);
    CurlReply reply;
    reply.error = result.err;
    auto last = result.out.rfind('\n');
    if (last == std::string::npos) return reply;
    reply.body = result.out.substr(0, last);
    std::string tail = result.out.substr(last + 1);
    auto space = tail.find(' ');
    reply.status = std::atoi(tail.substr(0, space).c_str());
    if (space != std::string::npos) reply.http_version = tail.substr(space + 1);
    return reply;
}

}  // namespace fennox::router::testing
