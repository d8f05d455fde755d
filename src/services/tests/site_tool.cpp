// Starts or stops a fixture site the way a fennox command does, then exits: a started site keeps
// running after this program ends (its services are let go, their pid files stay), and a later
// "stop" ends them through those pid files. The integration tests run it as an unprivileged user;
// the start benchmark runs it too.
//
//   services_site_tool start|stop --site DIR --port HTTP_PORT [--web nginx|apache] [--php builtin|cgi]
//                     [--https] [--mailpit PATH] [--as-user NAME]
//
// "start" prints "started in N ms" (the time of start_site_services alone) on stdout.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/site_services.hpp"
#include "services/tests/fixture.hpp"

using namespace fennox;
using namespace fennox::services;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: services_site_tool start|stop --site DIR --port HTTP_PORT [--web nginx|apache] "
                 "[--php builtin|cgi] [--https] [--mailpit PATH] [--as-user NAME]\n");
    return 2;
}

bool drop_to(const std::string& user) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr) {
        std::fprintf(stderr, "no user %s\n", user.c_str());
        return false;
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
        std::perror("dropping privileges");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    std::string site, web = "nginx", php = "builtin", mailpit, user;
    int port = 0;
    bool https = false;
    for (int i = 2; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (flag == "--site") site = value();
        else if (flag == "--port") port = std::atoi(value().c_str());
        else if (flag == "--web") web = value();
        else if (flag == "--php") php = value();
        else if (flag == "--https") https = true;
        else if (flag == "--mailpit") mailpit = value();
        else if (flag == "--as-user") user = value();
        else return usage();
    }
    if ((command != "start" && command != "stop") || site.empty() || port <= 0 || port > 61535) return usage();
    if (!user.empty() && ::geteuid() == 0 && !drop_to(user)) return 1;

    SiteRuntimeEnv env = testing::fixture_env(site, static_cast<std::uint16_t>(port), web, php == "cgi", https);
    SiteRuntimePlan plan = testing::fixture_plan(php == "cgi", mailpit);
    supervisor::Supervisor supervisor;
    if (command == "stop") {
        (void)stop_site_services(env, supervisor);
        return 0;
    }
    auto begin = std::chrono::steady_clock::now();
    auto started = start_site_services(env, supervisor, plan);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    if (!started) {
        std::fprintf(stderr, "Error: %s\n", to_app_error(started.error()).message().c_str());
        return 1;
    }
    // As at the end of a command that leaves a site running.
    supervisor.shutdown([](std::string_view) { return true; });
    std::printf("started in %lld ms\n", static_cast<long long>(elapsed.count()));
    return 0;
}
