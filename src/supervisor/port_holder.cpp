/*
 * Describes the first listener on the port whose program can be read, adding its working folder
 * when that is known.
 */
#include "supervisor/port_holder.hpp"

#include <fmt/format.h>

#include "platform/proc_info.hpp"
#include "platform/socket_owners.hpp"

namespace fennox::supervisor {

std::optional<std::string> port_holder_text(std::uint16_t port, const std::filesystem::path& site_dir) {
    for (std::uint32_t pid : platform::listeners_on_port(port)) {
        auto exe = platform::process_exe(pid);
        // An unreadable process is passed over, since a later listener on the same port may still
        // be describable.
        if (!exe) continue;
        std::string text = fmt::format("{}, pid {}", exe->path.string(), pid);
        if (auto cwd = platform::process_cwd(pid)) {
            // An empty site_dir matches nothing, so the folder is then written out.
            if (!site_dir.empty() && platform::path_inside(*cwd, platform::resolved_path(site_dir))) {
                text += ", running from the site's folder";
            } else {
                text += ", running from " + cwd->string();
            }
        }
        return text;
    }
    return std::nullopt;
}

}  // namespace fennox::supervisor
