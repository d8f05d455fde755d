#pragma once
// The error of running fennox-helper: a message for a person and, when the helper was found, the
// exact command line that makes the same change by hand.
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

    // The message alone without a hint, else "{message} — run this once: {hint}". Callers that show
    // the error always show this text.
    std::string display() const;

    friend bool operator==(const ElevateError&, const ElevateError&) = default;
};

}  // namespace fennox::elevate
