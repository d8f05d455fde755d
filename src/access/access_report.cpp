#include "access/access_report.hpp"

#include <fmt/format.h>

#include <chrono>

#include "access/hosts_advice.hpp"
#include "access/hosts_check.hpp"
#include "access/name_lookup.hpp"
#include "access/port_grant.hpp"
#include "access/proxy_answer.hpp"
#include "platform/socket_addr.hpp"
#include "platform/tcp.hpp"
#include "router/port_probe.hpp"

namespace fennox::access {
namespace {

using router::PortProbe;

bool binding_needs_permission(std::uint16_t port) { return router::probe_bind(port) == PortProbe::NeedsPermission; }

}  // namespace

bool port_answers(std::uint16_t port) {
    return platform::tcp_connect_once(platform::SocketAddrV4::loopback(port), std::chrono::milliseconds(port_probe_ms)) == 0;
}

std::string backend_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

bool served_at_domain(const Site& site, const router::Router& proxy) {
    const std::uint16_t proxy_port = site.https ? 443 : 80;
    // The name lookup, which may wait on a resolver, comes last.
    return proxy.holds_port(proxy_port) && front_proxy_serves(site.domain, proxy_port, site.https) &&
           resolves_to_loopback(site.domain);
}

AccessReport access_report(const Site& site, const router::Router& proxy, ReportFor reader) {
    AccessReport report;
    report.domain = site.domain;
    const std::uint16_t proxy_port = site.https ? 443 : 80;
    report.started = site.status == SiteStatus::Running;
    report.hosts_entry = hosts_has_entry(site.domain);
    report.resolves = resolves_to_loopback(site.domain);
    // Something else answering on the port (another web server, another account's front proxy
    // echoing our route header, or our proxy without a route for the domain) does not bring the
    // browser to the site, and must not be handed the site's pages or login links.
    const bool ours = proxy.holds_port(proxy_port);
    report.front_proxy = ours && front_proxy_serves(site.domain, proxy_port, site.https);
    report.site_backend = port_answers(site.http_port);
    report.backend_port = site.http_port;

    if (!report.hosts_entry || !report.resolves) {
        report.problems.push_back(hosts_problem(site.domain, report.hosts_entry, hosts_check_path()));
    }
    if (!report.started) {
        report.problems.push_back(
            fmt::format("{} is not started \u2014 run \u201cfennox start {}\u201d", site.name, site.name));
        return report;
    }
    if (!report.front_proxy) {
        if (!ours && port_answers(proxy_port)) {
            report.problems.push_back(fmt::format(
                "the front proxy is not serving on {0} \u2014 another program holds port {0}", proxy_port));
        } else {
            report.proxy_needs_permission = binding_needs_permission(80) || binding_needs_permission(443);
            report.problems.push_back(
                report.proxy_needs_permission && reader == ReportFor::Access
                    ? fmt::format("the front proxy is not serving on {} \u2014 {}", proxy_port,
                                  port_grant_advice(site.name))
                    : fmt::format("the front proxy is not serving on {}", proxy_port));
        }
    }
    if (!report.site_backend) report.problems.push_back("the site itself is not running (start it first)");
    report.reachable = report.resolves && report.front_proxy && report.site_backend;
    if (report.reachable) report.problems.clear();
    return report;
}

}  // namespace fennox::access
