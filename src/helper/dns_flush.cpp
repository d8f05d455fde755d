/*
 * Runs the first resolvectl found at its fixed paths and, independently of it, nscd, each only if
 * executable and with the environment handed in.
 */
#include "helper/dns_flush.hpp"

#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "helper/process.hpp"

namespace fennox::helper {
namespace {

struct CacheTool {
    const char* path;  // a fixed system location, never looked up on PATH
    std::vector<std::string> args;
};

}  // namespace

void flush_dns_cache(const std::optional<std::vector<std::string>>& tool_env) {
    const std::array<CacheTool, 3> tools{
        CacheTool{"/usr/bin/resolvectl", {"flush-caches"}},
        CacheTool{"/bin/resolvectl", {"flush-caches"}},
        CacheTool{"/usr/sbin/nscd", {"--invalidate=hosts"}},
    };
    bool resolved_done = false;
    for (const auto& tool : tools) {
        const bool is_resolvectl = std::string_view(tool.path).ends_with("resolvectl");
        // Where /bin is a link to /usr/bin both paths lead to the same program, which need not run
        // twice.
        if (is_resolvectl && resolved_done) continue;
        if (::access(tool.path, X_OK) != 0) continue;
        (void)run_process(tool.path, tool.args, tool_env);
        // Set whatever the run returned, so a failed flush is not repeated through the second
        // path.
        if (is_resolvectl) resolved_done = true;
    }
}

}  // namespace fennox::helper
