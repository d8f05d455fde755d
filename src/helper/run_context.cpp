#include "helper/run_context.hpp"

#include "helper/hosts_file.hpp"
#include "helper/tool_env.hpp"

namespace fennox::helper {

RunContext context_from_environment(uid_t real_uid, uid_t effective_uid, const EnvLookup& env) {
    RunContext ctx;
    ctx.elevation = detect_elevation(real_uid, effective_uid, env);
    ctx.hosts_path = hosts_file_path(ctx.elevation, env);
    ctx.trust = trust_store_for(ctx.elevation, env);
    ctx.flush = [tools = tool_environment(ctx.elevation)] { flush_dns_cache(tools); };
    return ctx;
}

}  // namespace fennox::helper
