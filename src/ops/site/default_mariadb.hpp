#pragma once
// The MariaDB version a new site gets: the configured default, unless this machine's C library is
// too old for it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/glibc.hpp"

namespace fennox::ops {

class AppContext;

// The configured default_mariadb when the host glibc runs it (or is unknown); else the newest
// version of the MariaDB list (which keeps only what the host runs), logged; else "11.4.5".
// Never fails.
std::string choose_default_mariadb(const AppContext& ctx);

// Whether a MariaDB version runs on a host glibc: 11.5 and newer need 2.28, older ones 2.16.
bool mariadb_runs_on(std::string_view version, runtime::GlibcVersion host);

// The choice with the host and the list given. `newest_runnable` is asked only when the candidate
// does not run and answers the list's first entry, or none when the list fails or is empty.
std::string choose_mariadb(const std::string& candidate, std::optional<runtime::GlibcVersion> host,
                           const std::function<std::optional<std::string>()>& newest_runnable);

}  // namespace fennox::ops
