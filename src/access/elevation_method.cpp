#include "access/elevation_method.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/program_search.hpp"
#include "platform/spawn.hpp"

namespace fennox::elevate {
namespace {

bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// `sudo -n ARGS...`, which succeeds only when sudo needs no password for it.
bool sudo_succeeds(const std::filesystem::path& sudo, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = sudo;
    options.args = std::move(args);
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    options.new_session = true;  // no controlling terminal: nothing can prompt on it
    auto run = platform::run_to_exit(options);
    return run && run->status.success();
}

// sudo lets us act as root without asking for a password, or at least run the helper.
bool passwordless_sudo(const std::string& path_variable, const std::filesystem::path& helper) {
    const auto sudo = platform::find_on_path("sudo", path_variable);
    if (!sudo) return false;
    // One question to sudo: a user who may run anything without a password may run the helper too.
    if (helper.empty()) return sudo_succeeds(*sudo, {"-n", "true"});
    return sudo_succeeds(*sudo, {"-n", "-l", helper.string()});
}

}  // namespace

ElevationEnv ElevationEnv::of_process(std::filesystem::path helper) {
    ElevationEnv env;
    env.helper = std::move(helper);
    env.root = ::geteuid() == 0;
    if (const char* path = std::getenv("PATH")) env.path_variable = path;
    env.graphical_session = variable_set("DISPLAY") || variable_set("WAYLAND_DISPLAY");
    return env;
}

ElevationMethod choose_elevation_method(const ElevationEnv& env) {
    if (env.root) return ElevationMethod::Direct;
    if (passwordless_sudo(env.path_variable, env.helper)) return ElevationMethod::Sudo;
    if (env.graphical_session && platform::find_on_path("pkexec", env.path_variable)) return ElevationMethod::Pkexec;
    return ElevationMethod::Unavailable;
}

ElevationMethod elevation_method(const std::filesystem::path& helper) {
    static const ElevationMethod method = choose_elevation_method(ElevationEnv::of_process(helper));
    return method;
}

std::string_view launcher_name(ElevationMethod method) {
    switch (method) {
        case ElevationMethod::Pkexec: return "pkexec";
        case ElevationMethod::Sudo: return "sudo";
        case ElevationMethod::Direct:
        case ElevationMethod::Unavailable: break;
    }
    return {};
}

}  // namespace fennox::elevate
