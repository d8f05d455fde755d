/*
 * Assembles a run's context; elevation is detected first, because the account and the hosts path
 * are derived from it.
 */
#include "helper/run_context.hpp"

#include "helper/tool_env.hpp"

namespace fennox::helper {

RunContext context_from_environment(const ProcessRights& rights, const EnvLookup& env) {
    RunContext ctx;
    ctx.elevation = detect_elevation(rights, env);
    ctx.account = acting_account(ctx.elevation, rights);
    ctx.hosts.path = hosts_file_path(ctx.elevation, env);
    ctx.trust = system_trust_store(tool_environment(rights));
    // The closure keeps its own tool environment, so it can run after this function returns.
    ctx.flush = [tools = tool_environment(rights)] { flush_dns_cache(tools); };
    return ctx;
}

}  // namespace fennox::helper
