#include "access/access_report.hpp"

#include <fmt/format.h>

#include <chrono>

#include "access/hosts_advice.hpp"
#include "access/hosts_check.hpp"
#include "access/name_lookup.hpp"
#include "access/port_grant.hpp"
#include "access/proxy_answer.hpp"
#include "access/site_hosts.hpp"
#include "platform/socket_addr.hpp"
#include "platform/tcp.hpp"

namespace fennox::access {

bool port_answers(std::uint16_t port) {
    return platform::tcp_connect_once(platform::SocketAddrV4::loopback(port), std::chrono::milliseconds(port_probe_ms)) == 0;
}

std::string backend_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

namespace {

std::uint16_t front_proxy_port(const Site& site) { return site.https ? 443 : 80; }

}  // namespace

bool front_proxy_serves_site(const Site& site, const router::Router& proxy) {
    // Something else answering on the port (another web server, another account's front proxy
    // echoing our route header, or our proxy without a route for the domain) does not bring the
    // browser to the site, and must not be handed the site's pages or login links.
    const std::uint16_t port = front_proxy_port(site);
    return proxy.holds_port(port) && front_proxy_serves(site.domain, port, site.https);
}

bool served_at_domain(const Site& site, const router::Router& proxy) {
    // The name lookup, which may wait on a resolver, comes last.
    return front_proxy_serves_site(site, proxy) && resolves_to_loopback(site.domain);
}

FrontProxyProblem front_proxy_problem(const Site& site, const router::Router& proxy, ReportFor reader) {
    const std::uint16_t port = front_proxy_port(site);
    FrontProxyProblem problem;
    if (!proxy.holds_port(port) && port_answers(port)) {
        problem.line = fmt::format("the front proxy is not serving on {0} \u2014 another program holds port {0}", port);
        return problem;
    }
    problem.needs_permission = proxy.needs_port_grant();
    problem.line = problem.needs_permission && reader == ReportFor::Access
                       ? fmt::format("the front proxy is not serving on {} \u2014 {}", port,
                                     port_grant_advice(site.name, proxy.nginx_exe()))
                       : fmt::format("the front proxy is not serving on {}", port);
    return problem;
}

AccessReport access_report(const Paths& paths, const Site& site, const router::Router& proxy, ReportFor reader) {
    AccessReport report;
    const SiteHosts hosts = read_site_hosts(paths, site);
    report.domain = site.domain;
    report.started = site.status == SiteStatus::Running;
    report.hosts_entry = hosts.entry != SiteHostsEntry::None;
    report.resolves = resolves_to_loopback(site.domain);
    report.front_proxy = front_proxy_serves_site(site, proxy);
    report.site_backend = port_answers(site.http_port);
    report.backend_port = site.http_port;

    if (hosts.taken_by) {
        report.problems.push_back(name_taken_problem(site, *hosts.taken_by));
    } else if (hosts.other_line) {
        report.problems.push_back(other_line_problem(site, *hosts.other_line, hosts_check_path()));
    } else if (!report.hosts_entry || !report.resolves) {
        report.problems.push_back(hosts_problem(site.domain, report.hosts_entry, hosts_check_path()));
    }
    if (!report.started) {
        report.problems.push_back(
            fmt::format("{} is not started \u2014 run \u201cfennox start {}\u201d", site.name, site.name));
        return report;
    }
    if (!report.front_proxy) {
        auto problem = front_proxy_problem(site, proxy, reader);
        report.proxy_needs_permission = problem.needs_permission;
        report.problems.push_back(std::move(problem.line));
    }
    if (!report.site_backend) report.problems.push_back("the site itself is not running (start it first)");
    // A name that another account's line holds is that account's: whatever answers for it now, it is no way to
    // this site.
    report.reachable = report.resolves && report.front_proxy && report.site_backend && !hosts.taken_by;
    if (report.reachable) report.problems.clear();
    return report;
}

}  // namespace fennox::access
