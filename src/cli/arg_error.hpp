#pragma once
// Argument errors as the user sees them on standard error:
//
//   error: {message}
//   [blank line, "  tip: …"]
//   [blank line, "Usage: {usage}"]
//   blank line, "For more information, try '--help'."
#include <span>
#include <string>
#include <string_view>

namespace fennox::cli {

struct ArgError {
    std::string message;
    std::string tip;          // empty: none
    bool show_usage = false;  // whether the usage line of the command follows

    // The whole text, with `usage` ("fennox start <NAME>") when the error shows it.
    std::string render(std::string_view usage) const;
};

ArgError unrecognized_subcommand(std::string_view word, std::string_view similar = {});
ArgError unexpected_argument(std::string_view word);
// A value joined to a flag that takes none ("--yes=1").
ArgError unexpected_value(std::string_view value, std::string_view flag);
// `missing` holds the displays of the missing arguments ("<NAME>"), in order.
ArgError missing_arguments(std::span<const std::string> missing);
ArgError value_required(std::string_view arg);
ArgError invalid_value(std::string_view value, std::string_view arg, std::span<const std::string_view> possible);
ArgError invalid_number(std::string_view value, std::string_view arg, std::string_view reason);
ArgError used_multiple_times(std::string_view arg);
ArgError invalid_utf8();

}  // namespace fennox::cli
