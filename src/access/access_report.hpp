#pragma once
// Why a site does or does not open in the browser: each link of the chain checked from the user's
// side, with one plain-language line per broken link. Changes nothing and never fails.
#include <cstdint>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "router/router.hpp"
#include "store/records.hpp"

namespace fennox::access {

struct AccessReport {
    std::string domain;
    std::vector<std::string> problems;  // in the order found; empty when the site is reachable
    bool started = false;               // the stored status is Running
    bool hosts_entry = false;           // a line of the site in the hosts file's managed block names the domain
    bool resolves = false;              // the domain resolves to a loopback address
    bool front_proxy = false;           // our own proxy holds 443 (HTTPS site) or 80 and answers for the domain
    bool site_backend = false;          // 127.0.0.1 answers on the site's HTTP port
    bool proxy_needs_permission = false;  // the front proxy is down and binding 80 or 443 was refused
    bool reachable = false;             // started, resolves, both ports answer, and no other account holds the name
    std::uint16_t backend_port = 0;     // the site's HTTP port, where it answers whatever else is missing

    friend bool operator==(const AccessReport&, const AccessReport&) = default;
};

// How long one reachability probe may take.
inline constexpr int port_probe_ms = 700;

// True when a TCP connection to 127.0.0.1:port is established within 700 ms; it is closed at once
// and nothing is sent.
bool port_answers(std::uint16_t port);

// The address where the site's own web server answers: "http://127.0.0.1:{port}".
std::string backend_address(std::uint16_t port);

// Whether `proxy` (this user's own front proxy) holds the port of the site's scheme (443 for an
// HTTPS site, else 80; Router::holds_port) and answers there for the domain (front_proxy_serves).
bool front_proxy_serves_site(const Site& site, const router::Router& proxy);

// Whether the browser reaches the site at its domain: front_proxy_serves_site, and the name resolves
// to a loopback address.
bool served_at_domain(const Site& site, const router::Router& proxy);

// Who reads the report. `access` is told what makes the front proxy bind its ports (port_grant_advice:
// fix-access, or the line an administrator runs); the repair's own warnings already say what it
// could not do and what to run instead, so the report after a repair names nothing for the port
// permission.
enum class ReportFor { Access, Repair };

// Why the front proxy does not serve the site (for a site that front_proxy_serves_site says it does
// not): "the front proxy is not serving on {port}" (the port of the site's scheme), with " — another
// program holds port {port}" when a program not of this front proxy answers there, or, when binding
// 80 or 443 is refused to this user and the front proxy's nginx has no port grant of its own
// (Router::needs_port_grant, then `needs_permission`), " — {port_grant_advice}" for ReportFor::Access.
struct FrontProxyProblem {
    std::string line;
    bool needs_permission = false;
};
FrontProxyProblem front_proxy_problem(const Site& site, const router::Router& proxy,
                                      ReportFor reader = ReportFor::Access);

// The checks one after another: hosts entry (read_site_hosts: only a line of the site counts, with the data
// folder of `paths`), name lookup (bounded by name_lookup_limit), the front proxy (front_proxy_serves_site), site
// port, and for a started site whose front proxy does not serve it, front_proxy_problem.
// The problem lines: for the name, name_taken_problem when another account's line holds it (the site is then
// not reachable at it, whatever answers there), else other_line_problem when only another site's line names it,
// else hosts_problem, for the file fennox checks (hosts_advice.hpp); "{name} is not started — run “fennox start
// {name}”"; front_proxy_problem's line.
AccessReport access_report(const Paths& paths, const Site& site, const router::Router& proxy,
                           ReportFor reader = ReportFor::Access);

}  // namespace fennox::access
