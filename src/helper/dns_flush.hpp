#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fennox::helper {

// Asks the system's name-resolution cache (systemd-resolved, nscd) to drop cached lookups, where one exists.
// Its outcome is ignored: a missing or failing cache never changes the reply.
void flush_dns_cache(const std::optional<std::vector<std::string>>& tool_env);

using DnsFlush = std::function<void()>;

}  // namespace fennox::helper
