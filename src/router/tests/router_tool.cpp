// Runs the front proxy controller the way a fennox command does, then exits: the tests use it as
// "another process" (a run that started the front proxy and ended), the benchmark to time apply.
//
//   router_tool apply --nginx EXE --prefix DIR [--routes FILE] [--repeat N] [--detach]
//   router_tool stop --nginx EXE --prefix DIR
//   router_tool holds --nginx EXE --prefix DIR
//
// The routes file holds one route a line: "DOMAIN PORT" for HTTP, "DOMAIN PORT CERT KEY" for HTTPS.
// apply prints "apply_ms N" for every apply (the first one starts, later ones reload), then "ok", or
// "error KIND: MESSAGE" and exits 3. Without --detach the front proxy ends with the program. holds
// prints "holds 1" when the front proxy holds port 80, else "holds 0".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "router/router.hpp"

using namespace fennox::router;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: router_tool apply|stop|holds --nginx EXE --prefix DIR [--routes FILE] [--repeat N] "
                 "[--detach]\n");
    return 2;
}

const char* kind_name(RouterError::Kind kind) {
    switch (kind) {
        case RouterError::Kind::PortsOccupied: return "PortsOccupied";
        case RouterError::Kind::ReloadFailed: return "ReloadFailed";
        case RouterError::Kind::StartFailed: return "StartFailed";
        case RouterError::Kind::NeedsPermission: return "NeedsPermission";
        case RouterError::Kind::ConfigGeneration: return "ConfigGeneration";
        case RouterError::Kind::Io: return "Io";
    }
    return "?";
}

bool read_routes(const std::string& file, std::vector<RouteEntry>& routes) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        RouteEntry route;
        unsigned port = 0;
        if (!(fields >> route.domain >> port)) continue;
        route.upstream_host = "127.0.0.1";
        route.upstream_port = static_cast<std::uint16_t>(port);
        std::string cert, key;
        if (fields >> cert >> key) {
            route.https = true;
            route.cert_file = cert;
            route.key_file = key;
        }
        routes.push_back(std::move(route));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::string nginx, prefix, routes_file;
    int repeat = 1;
    bool detach = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--nginx") nginx = value();
        else if (arg == "--prefix") prefix = value();
        else if (arg == "--routes") routes_file = value();
        else if (arg == "--repeat") repeat = std::atoi(value().c_str());
        else if (arg == "--detach") detach = true;
        else return usage();
    }
    if (nginx.empty() || prefix.empty() || repeat < 1) return usage();

    Router router(nginx, prefix);
    if (command == "stop") {
        router.stop_front_proxy();
        std::printf("ok\n");
        return 0;
    }
    if (command == "holds") {
        // Whether this user's front proxy holds port 80, as the access report asks.
        std::printf("holds %d\n", router.holds_port(80) ? 1 : 0);
        return 0;
    }
    if (command != "apply") return usage();
    std::vector<RouteEntry> routes;
    if (!routes_file.empty() && !read_routes(routes_file, routes)) {
        std::fprintf(stderr, "cannot read %s\n", routes_file.c_str());
        return 2;
    }
    for (int i = 0; i < repeat; ++i) {
        auto started = std::chrono::steady_clock::now();
        auto applied = router.apply(routes);
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        std::printf("apply_ms %.1f\n", ms);
        if (!applied) {
            std::printf("error %s: %s\n", kind_name(applied.error().kind()), applied.error().message().c_str());
            return 3;
        }
    }
    if (detach) router.detach();
    std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}
