#pragma once
// An HTTP (or HTTPS) server on 127.0.0.1 at a free port, serving what a test registers.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace fennox::runtime::test {

class LoopbackServer {
public:
    // Plain HTTP.
    LoopbackServer();
    // HTTPS with a certificate and key in PEM files.
    LoopbackServer(const std::filesystem::path& cert, const std::filesystem::path& key);
    ~LoopbackServer();

    std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    int port() const { return port_; }

    // GET `path` answers 200 with `body` and its Content-Length.
    void serve(const std::string& path, std::string body);
    // GET `path` answers 200 with `body` sent in chunks, without a Content-Length.
    void serve_chunked(const std::string& path, std::string body);
    // GET `path` answers `status` with a short body.
    void serve_status(const std::string& path, int status);
    // GET `path` answers 302 with Location: `location`.
    void serve_redirect(const std::string& path, const std::string& location);
    // GET `path` answers 302 with Location: `location` and a body of `body_size` bytes.
    void serve_redirect_with_body(const std::string& path, const std::string& location, std::size_t body_size);
    // GET `path` announces `total` bytes, sends `sent` of them and drops the connection.
    void serve_dropped(const std::string& path, std::size_t total, std::size_t sent);
    // GET `path` announces `total` bytes, sends `sent`, then sends nothing for `pause` seconds.
    void serve_stalled(const std::string& path, std::size_t total, std::size_t sent, int pause_seconds);
    // GET `path` announces `total` bytes and sends them one at a time, `interval_ms` apart.
    void serve_trickled(const std::string& path, std::size_t total, int interval_ms);

    // How many requests reached `path`.
    int hits(const std::string& path) const;
    // The User-Agent of the last request.
    std::string last_user_agent() const;

private:
    void start();
    void count(const std::string& path, const std::string& agent);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, int> hits_;
    std::string user_agent_;
};

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void make_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

}  // namespace fennox::runtime::test
