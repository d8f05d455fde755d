/*
 * Joins an error's message, hint and account into one line; without a hint, hint_account is not
 * shown at all.
 */
#include "access/elevate_error.hpp"

#include <fmt/format.h>

namespace fennox::elevate {

std::string ElevateError::display() const {
    if (!hint) return message;
    if (hint_account) {
        return fmt::format("{} \u2014 run this once as that account (uid {}): {}", message, *hint_account, *hint);
    }
    return fmt::format("{} \u2014 run this once: {}", message, *hint);
}

}  // namespace fennox::elevate
