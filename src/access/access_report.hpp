#pragma once
// Why a site does or does not open in the browser: each link of the chain checked from the user's
// side, with one plain-language line per broken link. Changes nothing and never fails.
#include <cstdint>
#include <string>
#include <vector>

#include "store/records.hpp"

namespace fennox::access {

struct AccessReport {
    std::string domain;
    std::vector<std::string> problems;  // in the order found; empty when the site is reachable
    bool started = false;               // the stored status is Running
    bool hosts_entry = false;           // the hosts file's managed block names the domain
    bool resolves = false;              // the domain resolves to a loopback address
    bool front_proxy = false;           // our front proxy answers for the domain on 443 (HTTPS site) or 80
    bool site_backend = false;          // 127.0.0.1 answers on the site's HTTP port
    bool proxy_needs_permission = false;  // the front proxy is down and binding 80 or 443 was refused
    bool reachable = false;             // started, resolves, and both ports answer

    friend bool operator==(const AccessReport&, const AccessReport&) = default;
};

// How long one reachability probe may take.
inline constexpr int port_probe_ms = 700;

// True when a TCP connection to 127.0.0.1:port is established within 700 ms; it is closed at once
// and nothing is sent.
bool port_answers(std::uint16_t port);

// The checks one after another: hosts entry, name lookup (bounded by name_lookup_limit), the front
// proxy's answer for the domain (front_proxy_serves), site port, and for a started site whose front
// proxy does not answer, bind tests of 80 then 443.
AccessReport access_report(const Site& site);

}  // namespace fennox::access
