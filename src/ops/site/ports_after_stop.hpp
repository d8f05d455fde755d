#pragma once
// What still listens on a site's ports once its services were stopped. The stop ends every process
// of the site it can find, through pid files and on the ports themselves; what holds a port after
// that is another program, and the next start of the site would fail on it.
#include <string>
#include <vector>

#include "services/site_runtime.hpp"

namespace fennox::ops {

// The site's web, PHP and database addresses, and with `mail_catcher` its mail catcher's two, where
// something still listens, waiting a moment for ports that are being let go; each as
// "127.0.0.1:12000 (database; {holder})" with the holder (supervisor::port_holder_text) when it can
// be told. Empty when all are free.
std::vector<std::string> ports_still_answering(const services::SiteRuntimeEnv& env, bool mail_catcher);

}  // namespace fennox::ops
