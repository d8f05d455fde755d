/*
 * Runs a small cpp-httplib server on a loopback port for tests, with GET handlers that answer
 * normally or misbehave in a chosen way, and creates a certificate for its HTTPS form.
 * Construction binds the port and starts a listening thread, so the server already runs when the
 * serve methods register their handlers. Those handlers run on the server's threads and first
 * record the request through count(), which shares a mutex with the getters a test calls. Slow
 * responses poll an atomic stop flag, so that destruction need not wait for their full delay.
 */
#include "loopback_server.hpp"

#include <chrono>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

#include "app/tests/reserved_ports.hpp"

namespace fennox::runtime::test {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { start(); }

// The SSL server is kept through the base class pointer, so everything after construction is the
// same for both kinds; tls_ only selects the scheme in base_url().
LoopbackServer::LoopbackServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {
    start();
}

void LoopbackServer::start() {
    // A reserved port: no test running beside this one takes it, also once this server has stopped.
    port_ = test_support::reserve_port();
    // Binding happens on the calling thread, so a failure throws from the constructor before there
    // is a thread to join.
    if (port_ <= 0 || !server_->bind_to_port("127.0.0.1", port_)) throw std::runtime_error("loopback server could not bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits until the listening thread reports that it runs, so a test can connect as soon as the
    // constructor returns. The wait is bounded at 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

LoopbackServer::~LoopbackServer() {
    // Set before stop() and join(), because a stalled or trickled response may be sleeping on a
    // server thread. Its loop sees the flag and gives up; otherwise the join could last as long as
    // the configured pause. The join also keeps the members alive until the handlers that use them
    // through `this` have ended.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Called by each registered handler before it fills in the response, so a request counts even if
// its body is later cut off. Requests to unregistered paths are not counted. In a redirect from /a
// to /b, both counters rise only if both paths are registered here and the client follows.
void LoopbackServer::count(const std::string& path, const std::string& agent) {
    std::lock_guard lock(mutex_);
    ++hits_[path];
    user_agent_ = agent;
}

int LoopbackServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Looks up with find() because operator[] would insert an entry and cannot be used on a const
    // map; a path without requests yields 0.
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::string LoopbackServer::last_user_agent() const {
    std::lock_guard lock(mutex_);
    return user_agent_;
}

void LoopbackServer::serve(const std::string& path, std::string body) {
    // The captures are copies because the handler runs after serve() has returned, once for each
    // matching request.
    server_->Get(path, [this, path, body](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        res.set_content(body, "application/octet-stream");
    });
}

void LoopbackServer::serve_chunked(const std::string& path, std::string body) {
    server_->Get(path, [this, path, body](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        // The provider is called after the handler has returned, so it holds its own copy of the
        // body. Offset counts the bytes written so far: a body of 15000 bytes goes out as 7000,
        // 7000 and 1000, and the next call, at offset 15000, ends the stream with done(). An empty
        // body ends at the first call.
        res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            std::size_t n = std::min<std::size_t>(7000, body.size() - offset);
            sink.write(body.data() + offset, n);
            return true;
        });
    });
}

void LoopbackServer::serve_status(const std::string& path, int status) {
    server_->Get(path, [this, path, status](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        res.status = status;
        res.set_content("status body", "text/plain");
    });
}

void LoopbackServer::serve_redirect(const std::string& path, const std::string& location) {
    server_->Get(path, [this, path, location](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        res.set_redirect(location, 302);
    });
}

void LoopbackServer::serve_redirect_with_body(const std::string& path, const std::string& location,
                                              std::size_t body_size) {
    server_->Get(path, [this, path, location, body_size](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        res.status = 302;
        res.set_header("Location", location);
        res.set_content(std::string(body_size, 'r'), "text/html");
    });
}

void LoopbackServer::serve_dropped(const std::string& path, std::size_t total, std::size_t sent) {
    server_->Get(path, [this, path, total, sent](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        res.set_content_provider(total, "application/octet-stream",
                                 [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Returning false makes the library abort the response. With
                                     // total 1000 and sent 300, the first call writes 300 bytes
                                     // and the next, at offset 300, stops short of the announced
                                     // length. This needs sent to be less than total, since the
                                     // provider is no longer called once total bytes are written.
                                     if (offset >= sent) return false;  // drop the connection
                                     std::string part(sent - offset, 'x');
                                     sink.write(part.data(), part.size());
                                     return true;
                                 });
    });
}

void LoopbackServer::serve_stalled(const std::string& path, std::size_t total, std::size_t sent, int pause_seconds) {
    server_->Get(path, [this, path, total, sent, pause_seconds](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        res.set_content_provider(total, "application/octet-stream",
                                 [this, total, sent, pause_seconds](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < sent) {
                                         std::string part(sent - offset, 'x');
                                         sink.write(part.data(), part.size());
                                         return true;
                                     }
                                     // Reached once the first `sent` bytes are out. The pause is
                                     // slept in 50 ms steps so that stopping_ is noticed soon, and
                                     // the steady clock keeps it unaffected by changes to the
                                     // system time.
                                     auto until = std::chrono::steady_clock::now() + std::chrono::seconds(pause_seconds);
                                     while (!stopping_ && std::chrono::steady_clock::now() < until) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     }
                                     if (stopping_) return false;
                                     // The remainder goes out in one write after the pause, so a
                                     // client that waits long enough receives the full announced
                                     // length: with total 1000 and sent 300, 300 times 'x' and
                                     // then 700 times 'y'.
                                     std::string rest(total - offset, 'y');
                                     sink.write(rest.data(), rest.size());
                                     return true;
                                 });
    });
}

void LoopbackServer::serve_trickled(const std::string& path, std::size_t total, int interval_ms) {
    server_->Get(path, [this, path, total, interval_ms](const httplib::Request& req, httplib::Response& res) {
        count(path, req.get_header_value("User-Agent"));
        res.set_content_provider(total, "application/octet-stream",
                                 [this, interval_ms](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     // Each call waits first and then writes one byte, so even the
                                     // first byte is delayed. A total of 20 with an interval of
                                     // 100 ms takes at least two seconds.
                                     auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms);
                                     while (!stopping_ && std::chrono::steady_clock::now() < until) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     }
                                     if (stopping_) return false;
                                     sink.write("t", 1);
                                     return true;
                                 });
    });
}

void make_test_certificate(const std::filesystem::path& cert_path, const std::filesystem::path& key_path) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("key generation failed");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one hour ago until one day ahead, in seconds relative to now; the early start
    // tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, and the certificate is signed with its own key below,
    // which makes it self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName", "basicConstraints"}) {
        // The IP entry matches the host in base_url(), as clients check an address against the
        // alternative names. CA:TRUE lets a client load this same certificate as its trusted root.
        const char* value = std::string_view(ext) == "subjectAltName" ? "IP:127.0.0.1,DNS:localhost" : "critical,CA:TRUE";
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, value);
        // X509_add_ext stores a copy, so the extension is still owned here and must be freed.
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(cert_path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(key_path.c_str(), "w");
    // No cipher or passphrase is given, so the key is written unencrypted and can be loaded
    // without a prompt.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
}

}  // namespace fennox::runtime::test
