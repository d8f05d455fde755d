#pragma once

#include <filesystem>
#include <sys/types.h>

#include "helper/dns_flush.hpp"
#include "helper/elevation.hpp"
#include "helper/trust_store.hpp"

namespace fennox::helper {

// Everything a run takes from its process: who it acts for and which system files and tools it touches.
struct RunContext {
    Elevation elevation;
    std::filesystem::path hosts_path;
    TrustStore trust;
    DnsFlush flush;
};

RunContext context_from_environment(uid_t real_uid, uid_t effective_uid, const EnvLookup& env);

}  // namespace fennox::helper
