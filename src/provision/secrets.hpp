#pragma once
// Passwords never reach an error text or a log: the output of a failed step is masked before it
// becomes a ProvisionError.
#include <string>
#include <string_view>
#include <vector>

#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"
#include "provision/runner.hpp"

namespace fennox::provision {

// The secrets of a set of install values: the administrator password, and the database password
// unless it is the account's user name as well (the shipped default uses one word for both, and a
// user name is no secret; masking it would garble every "wp-" in the output).
std::vector<std::string> install_secrets(const WpInstallParams& params);

// `text` with every occurrence of each secret replaced by "***": as written, as PHP writes it in a
// single-quoted literal, as JSON escapes it, and, for long ones, the first 15 bytes followed by
// "..." as PHP cuts arguments in a stack trace.
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

// A failed run filed under `step`, its text masked.
ProvisionError step_failure(ProvisionStep step, RunFailure failure, const WpInstallParams& params);

}  // namespace fennox::provision
