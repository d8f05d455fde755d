#pragma once
// The command tree in CLI11: it matches the subcommand, binds positionals and option values,
// enforces required arguments, possible values, the `--limit` number and at most one use of each
// option, and finds surplus words. Its errors come back as this program's argument errors.
#include <expected>
#include <span>
#include <string>

#include "cli/arg_error.hpp"
#include "cli/command.hpp"

namespace fennox::cli {

// `words`: a subcommand's name, then its words as scan_subcommand_words left them.
std::expected<Command, ArgError> parse_with_cli11(std::span<const std::string> words);

}  // namespace fennox::cli
