#pragma once
// The error of running fennox-helper: a message for a person and, when the helper was found, the
// exact command line that makes the same change by hand.
#include <cstdint>
#include <optional>
#include <string>

#include "access/helper_reply.hpp"

namespace fennox::elevate {

struct ElevateError {
    std::string message;
    std::optional<std::string> hint;
    // The code of the helper's reply when the helper ran and answered with an error; what a caller decides by
    // (never by the message's text).
    std::optional<HelperErrorCode> code;
    // The account that alone may make the change, another account's hosts line standing in its way: the hint is
    // for that account to run, since the helper refuses it to every other.
    std::optional<std::uint32_t> hint_account;

    // The message alone without a hint, else "{message} — run this once: {hint}", or with a hint for another
    // account "{message} — run this once as that account (uid {n}): {hint}". Callers that show the error always
    // show this text.
    std::string display() const;

    friend bool operator==(const ElevateError&, const ElevateError&) = default;
};

}  // namespace fennox::elevate
