#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

#include "helper/error_code.hpp"

namespace fennox::helper {

// The one reply of a run, written as a compact JSON object tagged by "status".
struct HelperResponse {
    struct Ok {
        std::string action;
        bool changed = false;
        nlohmann::ordered_json detail;  // null unless the action says otherwise
    };
    struct Error {
        std::string action;
        HelperErrorCode code = HelperErrorCode::InvalidArgument;
        std::string message;
    };

    std::variant<Ok, Error> value;

    static HelperResponse ok(std::string action, bool changed, nlohmann::ordered_json detail = nullptr);
    static HelperResponse error(std::string action, HelperErrorCode code, std::string message);

    [[nodiscard]] bool is_ok() const { return std::holds_alternative<Ok>(value); }
    [[nodiscard]] const Ok* as_ok() const { return std::get_if<Ok>(&value); }
    [[nodiscard]] const Error* as_error() const { return std::get_if<Error>(&value); }

    // 0 for an ok reply, else the code's exit status.
    [[nodiscard]] int exit_code() const;

    // Compact JSON, keys in the reply's fixed order; nullopt when the text cannot be serialised
    // (a message that is not valid UTF-8).
    [[nodiscard]] std::optional<std::string> serialize() const;
};

// The reply to a command line that cannot be parsed.
HelperResponse parse_failure_response();

}  // namespace fennox::helper
