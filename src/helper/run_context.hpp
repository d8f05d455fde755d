#pragma once

#include "helper/dns_flush.hpp"
#include "helper/elevation.hpp"
#include "helper/hosts_file.hpp"
#include "helper/inherited_state.hpp"
#include "helper/privilege.hpp"
#include "helper/trust_store.hpp"

namespace fennox::helper {

// Everything a run takes from its process: who it acts for and which system files and tools it touches.
struct RunContext {
    Elevation elevation;
    std::optional<uid_t> account;  // whom the run acts for (see `acting_account`)
    WorkingFolder folder;
    HostsTarget hosts;
    TrustStore trust;
    DnsFlush flush;
};

// The context of the program. Of the environment it honours only what cannot reach further than its caller's
// own rights: FENNOX_HOSTS_PATH unless another user lent the run its rights, and the variables that say who
// invoked an elevated run.
RunContext context_from_environment(const ProcessRights& rights, const EnvLookup& env);

}  // namespace fennox::helper
