/*
 * Asks holds_privilege about the given rights and returns either a fixed two-entry list or
 * nullopt.
 */
#include "helper/tool_env.hpp"

namespace fennox::helper {

std::optional<std::vector<std::string>> tool_environment(const ProcessRights& rights) {
    if (!holds_privilege(rights)) return std::nullopt;
    return std::vector<std::string>{
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "LC_ALL=C",
    };
}

}  // namespace fennox::helper
