#pragma once
// A site's own web server for the tests: answers every GET on 127.0.0.1 with its name and the
// request's Host and X-Forwarded-Proto headers, one per line.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace fennox::router::testing {

class Backend {
public:
    explicit Backend(std::string name);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    std::uint16_t port() const { return port_; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it (a site whose services are stopped), reserved for the
// test process, so no test running beside it starts a server there.
std::uint16_t closed_port();

// One curl request; `status` is 0 when curl itself failed (`error` says why).
struct CurlReply {
    int status = 0;
    std::string http_version;
    std::string body;
    std::string error;
};
CurlReply curl(const std::vector<std::string>& args);

}  // namespace fennox::router::testing
