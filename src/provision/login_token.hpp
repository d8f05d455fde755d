#pragma once
// What the login command needs inside WordPress: the administrators' logins, and a single-use token
// stored as a transient for 300 seconds.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"

namespace fennox::provision {

// The environment variable through which the chosen login reaches the transient code: as data,
// never as PHP source.
inline constexpr const char* login_user_variable = "FENNOX_LOGIN_USER";

// The logins in the output of WP-CLI's "user list --field=user_login --format=csv", in its order:
// lines split at LF (a CR before it dropped) and trimmed, empty lines and the header "user_login"
// skipped, the first CSV field of each line, empty fields skipped.
std::vector<std::string> administrator_logins(std::string_view output);

// The site's administrators through WP-CLI, in the site root. Errors: Other "PHP {} cannot run
// WP-CLI, so the user list cannot be read" for PHP older than 5.6; WpCli with step Done when the
// run fails; Other "this site has no administrator" when none is listed.
std::expected<std::vector<std::string>, ProvisionError> list_administrators(const ProvisionEnv& env,
                                                                            const WpCliTarget& target);

// The PHP code that WP-CLI's eval runs to store `token` (32 hexadecimal digits) for the user whose
// login is in login_user_variable, for 300 seconds. It fails (exit 1) when there is no such user or
// the transient is not stored.
std::string login_transient_code(std::string_view token);

// Draws a token and stores it for `login` (passed through login_user_variable). Returns the token.
// Errors: WpCli with step Done when the run fails; Other when the random generator fails.
std::expected<std::string, ProvisionError> store_login_token(const ProvisionEnv& env, const WpCliTarget& target,
                                                             std::string_view login);

// "{url without trailing slashes}/?fennox_magic={token}"
std::string login_link(std::string_view site_url, std::string_view token);

}  // namespace fennox::provision
