#pragma once
// How fennox-helper gets the rights it needs: chosen once per process.
#include <filesystem>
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
    // The helper that is to run; empty when not known.
    std::filesystem::path helper;

    static ElevationEnv of_process(std::filesystem::path helper = {});
};

// Root: Direct. Else passwordless sudo: Sudo, when `sudo -n true` succeeds, or when sudo lets us run
// the helper itself without a password (`sudo -n -l {helper}`: a rule for the helper alone, the
// narrow grant an administrator would give). Else pkexec on the path in a
// graphical session: Pkexec. Else Unavailable. `sudo -n` runs with its input from /dev/null in a
// session of its own, so it can never stop on a password prompt.
ElevationMethod choose_elevation_method(const ElevationEnv& env);

// choose_elevation_method for this process and `helper`, decided on first use and kept for the rest
// of the run (concurrent first uses decide once).
ElevationMethod elevation_method(const std::filesystem::path& helper = {});

// The program that carries the helper: "pkexec" or "sudo"; empty for the other methods.
std::string_view launcher_name(ElevationMethod method);

}  // namespace fennox::elevate
