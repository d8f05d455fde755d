#include "access/elevation_method.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/program_search.hpp"
#include "platform/spawn.hpp"

namespace fennox::elevate {
namespace {

bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// `sudo -n true`: succeeds only when sudo lets us act as root without asking for a password.
bool passwordless_sudo(const std::string& path_variable) {
    const auto sudo = platform::find_on_path("sudo", path_variable);
    if (!sudo) return false;
    platform::SpawnOptions options;
    options.program = *sudo;
    options.args = {"-n", "true"};
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    options.new_session = true;  // no controlling terminal: nothing can prompt on it
    auto run = platform::run_to_exit(options);
    return run && run->status.success();
}

}  // namespace

ElevationEnv ElevationEnv::of_process() {
    ElevationEnv env;
    env.root = ::geteuid() == 0;
    if (const char* path = std::getenv("PATH")) env.path_variable = path;
    env.graphical_session = variable_set("DISPLAY") || variable_set("WAYLAND_DISPLAY");
    return env;
}

ElevationMethod choose_elevation_method(const ElevationEnv& env) {
    if (env.root) return ElevationMethod::Direct;
    if (passwordless_sudo(env.path_variable)) return ElevationMethod::Sudo;
    if (env.graphical_session && platform::find_on_path("pkexec", env.path_variable)) return ElevationMethod::Pkexec;
    return ElevationMethod::Unavailable;
}

ElevationMethod elevation_method() {
    static const ElevationMethod method = choose_elevation_method(ElevationEnv::of_process());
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
