#pragma once
// The nginx command lines of the front proxy: the executable, "-p" with the router folder and "-c"
// with router.conf, then what the version and our user need, then the command's own arguments.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "router/nginx_version.hpp"
#include "router/router_error.hpp"

namespace fennox::router {

struct NginxCommand {
    std::filesystem::path exe;
    std::filesystem::path prefix_dir;
    std::filesystem::path conf_path;
    NginxVersion version = kUnknownNginxVersion;
    // Started by root, nginx would hand requests to workers running as nobody, which cannot read
    // the private data folder; root keeps them as root.
    bool as_root = false;

    // The arguments after the executable.
    std::vector<std::string> args(const std::vector<std::string>& extra = {}) const;

    // Runs nginx with the extra arguments and waits for it. A non-zero exit is NeedsPermission when
    // its standard error reports a refused bind, else ReloadFailed with that text; a command that
    // cannot be started is Io.
    std::expected<void, RouterError> run(const std::vector<std::string>& extra) const;

    // "-t": every failure but NeedsPermission becomes ConfigGeneration with the failure's text.
    std::expected<void, RouterError> test() const;
};

// What `nginx -v` says about the executable; none when it cannot be run or names no version.
std::optional<NginxVersion> query_nginx_version(const std::filesystem::path& exe);

}  // namespace fennox::router
