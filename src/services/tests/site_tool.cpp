// Starts or stops a fixture site the way a fennox command does, then exits: a started site keeps
// running after this program ends (its services are let go, their pid files stay), and a later
// "stop" ends them through those pid files. The integration tests run it as an unprivileged user;
// the start benchmark runs it too.
//
//   services_site_tool start|stop|restart-php --site DIR --port HTTP_PORT [--web nginx|apache] [--php builtin|cgi]
//                     [--https] [--mailpit PATH] [--nginx PATH] [--as-user NAME]
//                     [--without-name-lookup EMPTY_FILE] [--in-services-namespace]
//
// "start" prints "started in N ms" (the time of start_site_services alone) on stdout.
// "restart-php" starts the PHP service of a running site anew (restart_site_php) and prints
// "php restarted" or "php was not running".
// --nginx runs another nginx executable than the system's (an earlier version's, say).
// --without-name-lookup (root only) first moves this process into private mount and host-name
// namespaces where EMPTY_FILE covers /etc/hosts and /etc/resolv.conf and the host name is one that
// nothing resolves, as on a minimal system or container; the machine itself is not changed.
// --in-services-namespace (root only) first moves "stop" into the mount namespace of the site's
// running services (the one such a "start" made), with their root folder: a process in another
// mount namespace names their programs and folders by other paths when the tests run in a chroot
// (/work/rootfs/usr/sbin/nginx for /usr/sbin/nginx), and stop rightly ends no process it cannot
// identify.
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/pid_file.hpp"
#include "services/site_services.hpp"
#include "services/tests/fixture.hpp"

using namespace fennox;
using namespace fennox::services;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: services_site_tool start|stop --site DIR --port HTTP_PORT [--web nginx|apache] "
                 "[--php builtin|cgi] [--https] [--mailpit PATH] [--nginx PATH] [--as-user NAME] "
                 "[--without-name-lookup EMPTY_FILE] [--in-services-namespace]\n");
    return 2;
}

bool resolves(const char* host) {
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, nullptr, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

bool without_name_lookup(const std::string& empty_file) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) {
        std::perror("unshare");
        return false;
    }
    // Nothing mounted from here on reaches the machine's own mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("making mounts private");
        return false;
    }
    for (const char* file : {"/etc/hosts", "/etc/resolv.conf"}) {
        if (!std::filesystem::exists(file)) continue;
        if (::mount(empty_file.c_str(), file, nullptr, MS_BIND, nullptr) != 0) {
            std::fprintf(stderr, "covering %s: %s\n", file, std::strerror(errno));
            return false;
        }
    }
    const char host[] = "fennox-host-nobody-knows";
    if (::sethostname(host, sizeof host - 1) != 0) {
        std::perror("sethostname");
        return false;
    }
    if (resolves(host) || resolves("localhost")) {
        std::fprintf(stderr, "names still resolve in the private namespaces\n");
        return false;
    }
    return true;
}

// Joins the mount namespace and root folder of the first service whose pid file names a live
// process; stays where it is when none does.
bool join_services_namespace(const SiteRuntimeEnv& env) {
    const std::filesystem::path run = env.site_dir / "run";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(run, ec)) {
        if (entry.path().extension() != ".pid") continue;
        const auto pid = platform::read_pid_file(entry.path());
        if (!pid) continue;
        const std::string proc = "/proc/" + std::to_string(*pid);
        const int ns = ::open((proc + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        const int root = ::open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool joined = ns >= 0 && root >= 0 && ::setns(ns, CLONE_NEWNS) == 0 && ::fchdir(root) == 0 &&
                            ::chroot(".") == 0 && ::chdir("/") == 0;
        const int err = errno;
        if (ns >= 0) ::close(ns);
        if (root >= 0) ::close(root);
        if (ns < 0 || root < 0) continue;  // ended meanwhile
        if (!joined) std::fprintf(stderr, "joining the services' mount namespace: %s\n", std::strerror(err));
        return joined;
    }
    return true;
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
    std::string site, web = "nginx", php = "builtin", mailpit, nginx, user, empty_file;
    int port = 0;
    bool https = false, in_services_namespace = false;
    for (int i = 2; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (flag == "--site") site = value();
        else if (flag == "--port") port = std::atoi(value().c_str());
        else if (flag == "--web") web = value();
        else if (flag == "--php") php = value();
        else if (flag == "--https") https = true;
        else if (flag == "--mailpit") mailpit = value();
        else if (flag == "--nginx") nginx = value();
        else if (flag == "--as-user") user = value();
        else if (flag == "--without-name-lookup") empty_file = value();
        else if (flag == "--in-services-namespace") in_services_namespace = true;
        else return usage();
    }
    if ((command != "start" && command != "stop" && command != "restart-php") || site.empty() || port <= 0 || port > 61535) return usage();
    if (!empty_file.empty() && !without_name_lookup(empty_file)) return 3;
    SiteRuntimeEnv env = testing::fixture_env(site, static_cast<std::uint16_t>(port), web, php == "cgi", https);
    if (in_services_namespace && !join_services_namespace(env)) return 3;
    if (!user.empty() && ::geteuid() == 0 && !drop_to(user)) return 1;

    SiteRuntimePlan plan = testing::fixture_plan(php == "cgi", mailpit);
    if (!nginx.empty()) plan.nginx = nginx;
    supervisor::Supervisor supervisor;
    if (command == "stop") {
        (void)stop_site_services(env, supervisor);
        return 0;
    }
    if (command == "restart-php") {
        auto restarted = restart_site_php(env, supervisor, plan);
        if (!restarted) {
            std::fprintf(stderr, "Error: %s\n", to_app_error(restarted.error()).message().c_str());
            return 1;
        }
        supervisor.shutdown([](std::string_view) { return true; });
        std::printf("%s\n", *restarted ? "php restarted" : "php was not running");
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
