#include "cli/arg_error.hpp"

namespace fennox::cli {

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::string ArgError::render(std::string_view usage) const {
    std::string out = "error: " + message + "\n";
    if (!tip.empty()) out += "\n  tip: " + tip + "\n";
    if (show_usage) out += "\nUsage: " + std::string(usage) + "\n";
    out += "\nFor more information, try '--help'.\n";
    return out;
}

ArgError unrecognized_subcommand(std::string_view word, std::string_view similar) {
    return {"unrecognized subcommand " + quoted(word),
            similar.empty() ? std::string() : "a similar subcommand exists: " + quoted(similar), true};
}

ArgError unexpected_argument(std::string_view word) {
    return {"unexpected argument " + quoted(word) + " found", {}, true};
}

ArgError unexpected_value(std::string_view value, std::string_view flag) {
    return {"unexpected value " + quoted(value) + " for " + quoted(flag) + " found; no more were expected", {}, true};
}

ArgError missing_arguments(std::span<const std::string> missing) {
    std::string message = "the following required arguments were not provided:";
    for (const auto& arg : missing) message += "\n  " + arg;
    return {message, {}, true};
}

ArgError value_required(std::string_view arg) {
    return {"a value is required for " + quoted(arg) + " but none was supplied", {}, false};
}

ArgError invalid_value(std::string_view value, std::string_view arg, std::span<const std::string_view> possible) {
    std::string message = "invalid value " + quoted(value) + " for " + quoted(arg) + "\n  [possible values: ";
    for (std::size_t i = 0; i < possible.size(); ++i) {
        if (i > 0) message += ", ";
        message += possible[i];
    }
    return {message + "]", {}, false};
}

ArgError invalid_number(std::string_view value, std::string_view arg, std::string_view reason) {
    return {"invalid value " + quoted(value) + " for " + quoted(arg) + ": " + std::string(reason), {}, false};
}

ArgError used_multiple_times(std::string_view arg) {
    return {"the argument " + quoted(arg) + " cannot be used multiple times", {}, true};
}

ArgError invalid_utf8() { return {"invalid UTF-8 was detected in one or more arguments", {}, true}; }

}  // namespace fennox::cli
