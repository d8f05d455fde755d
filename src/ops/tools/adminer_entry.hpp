#pragma once
// The Adminer entry file: a PHP file beside Adminer's own that signs the visitor in to the site's
// database without a login form.
#include <string>
#include <string_view>

#include "services/site_runtime.hpp"

namespace fennox::ops {

// The Adminer release the command installs, and its two files. The entry file stands in the
// document root; Adminer's own file (the engine) stands in the site folder beside the document
// root, where no web server serves it: on its own it is a login form that signs in to any server.
inline constexpr std::string_view adminer_version = "5.4.2";
inline constexpr std::string_view adminer_engine_file = "adminer-engine.php";
inline constexpr std::string_view adminer_entry_file = "adminer.php";

// The entry file's text for the database server "127.0.0.1:{port}" (`server`), the site's database
// account and name from `env`, and Adminer's permanent-login key (the `adminer_login_key`
// setting). The file includes the engine from the folder above its own. Every value is written
// between single quotes with backslashes doubled and quotes escaped, so no value can end its string.
// Adminer behind it uses only the site's own driver, server, account and database, whatever the
// address or a login form names. It answers only a request addressed to the site's domain (from
// `env`), 127.0.0.1 or localhost, so a page of another name pointed at this machine is refused.
// Writes nothing.
std::string render_adminer_autologin(std::string_view server, const services::SiteRuntimeEnv& env,
                                     std::string_view login_key);

// Whether a file's text begins as render_adminer_autologin's does: an entry file this program wrote
// (of any version), not a file of the site's own that has the same name.
bool is_adminer_entry(std::string_view text);

}  // namespace fennox::ops
