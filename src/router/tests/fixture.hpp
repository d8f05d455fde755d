#pragma once
// Shared pieces of the front proxy tests: Debian's nginx placed like a runtime-cache nginx, a test
// certificate authority made with the openssl command, routes, and commands run to their end.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/tests/temp_dir.hpp"
#include "platform/spawn.hpp"
#include "router/route_entry.hpp"
#include "router/router_error.hpp"

namespace fennox::router {
// Test failures show the error's display text.
inline void PrintTo(const RouterError& error, std::ostream* out) { *out << error.message(); }
}  // namespace fennox::router

namespace fennox::router::testing {

namespace fs = std::filesystem;
using TempDir = fennox::test_support::TempDir;

inline const fs::path kDebianNginx = "/usr/sbin/nginx";

std::string slurp(const fs::path& path);
void spit(const fs::path& path, const std::string& text);

// Runs the command (argv[0] is looked up in PATH) and waits for it; output captured.
platform::RunOutput run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {});

// Copies Debian's nginx to {root}/runtimes/nginx/{version}/nginx, the runtime cache's layout. The
// folder's version is not the binary's: the binary itself must be asked.
fs::path install_nginx(const fs::path& root, const std::string& version = "1.30.4");

// A certificate authority of the tests: rootCA.pem and rootCA-key.pem (ECDSA P-256) in `dir`.
struct TestCa {
    fs::path dir;
    fs::path root_cert() const { return dir / "rootCA.pem"; }
    fs::path root_key() const { return dir / "rootCA-key.pem"; }
    // sites/{domain}/cert.pem and key.pem below the folder.
    fs::path cert_of(const std::string& domain) const { return dir / "sites" / domain / "cert.pem"; }
    fs::path key_of(const std::string& domain) const { return dir / "sites" / domain / "key.pem"; }
    // Issues the domain's certificate (names: the domain and its wildcard).
    void issue(const std::string& domain) const;
};
TestCa make_ca(const fs::path& dir);

RouteEntry http_route(const std::string& domain, std::uint16_t port);
RouteEntry https_route(const std::string& domain, std::uint16_t port, const TestCa& ca);

// Whether CI=true: a missing prerequisite then fails instead of skipping.
bool in_ci();

}  // namespace fennox::router::testing
