#pragma once
// What still answers on a site's ports once its services were stopped. fennox ends only the
// processes its pid files name; a server whose pid file was lost or replaced keeps the port, and
// a stop that said "stopped" then would leave the next start to fail on it.
#include <string>
#include <vector>

#include "services/site_runtime.hpp"

namespace fennox::ops {

// The site's web, PHP and database addresses where something still listens, waiting a moment for
// ports that are being let go; each as "127.0.0.1:12000 (database; {holder})" with the holder
// (supervisor::port_holder_text) when it can be told. Empty when all are free.
std::vector<std::string> ports_still_answering(const services::SiteRuntimeEnv& env);

}  // namespace fennox::ops
