#pragma once
// How fennox-helper gets the rights it needs: chosen once per process.
#include <string>
#include <string_view>

namespace fennox::elevate {

enum class ElevationMethod {
    Direct,      // we are root: the helper is started itself
    Pkexec,      // "pkexec" {helper} {args}
    Sudo,        // "sudo" "-n" {helper} {args}
    Unavailable  // the helper is not started
};

// What the choice looks at.
struct ElevationEnv {
    bool root = false;               // effective user id 0
    std::string path_variable;       // where sudo and pkexec are looked for
    bool graphical_session = false;  // DISPLAY or WAYLAND_DISPLAY set (and not empty)

    static ElevationEnv of_process();
};

// Root: Direct. Else passwordless sudo (`sudo -n true` succeeds): Sudo. Else pkexec on the path in a
// graphical session: Pkexec. Else Unavailable. `sudo -n` runs with its input from /dev/null in a
// session of its own, so it can never stop on a password prompt.
ElevationMethod choose_elevation_method(const ElevationEnv& env);

// choose_elevation_method for this process, decided on first use and kept for the rest of the run
// (concurrent first uses decide once).
ElevationMethod elevation_method();

// The program that carries the helper: "pkexec" or "sudo"; empty for the other methods.
std::string_view launcher_name(ElevationMethod method);

}  // namespace fennox::elevate
