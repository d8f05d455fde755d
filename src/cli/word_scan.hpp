#pragma once
// The rules for option words that CLI11 reads differently from this program, checked in the order
// the words were typed before CLI11 sees them:
// - a word beginning with "-" is always an option (CLI11 takes "-5" as a value, and takes any next
//   word, even "--wp", as the value of an option that still needs one);
// - "-h" and "--help" show the help wherever they stand before "--";
// - a flag takes no value, not even "--yes=true";
// - "--name=" gives an empty value (CLI11 would take the next word instead);
// - every other word is a value, "++" included (CLI11 reads "++" as the end of a subcommand).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/arg_error.hpp"
#include "cli/command_tree.hpp"

namespace fennox::cli {

// A command-line word read as an option: "--name" or "--name=value", or a group of short options
// "-abc", of which only the first letter matters here (none of ours takes a value).
struct OptionWord {
    std::string name;  // "--php", or "-" and the first character of a short group
    std::optional<std::string> value;
};

// Nullopt for words that are values: text not beginning with "-", "-" alone, and "--".
std::optional<OptionWord> read_option_word(std::string_view word);

bool is_help_option(std::string_view name);

struct HelpRequested {};

// The subcommand's words for CLI11: its options, each value its own word right after its option,
// then "--" and the positional values in the order typed (options never change what a positional
// is, so only the order among positionals counts); or the help request or first error found.
using ScanResult = std::variant<std::vector<std::string>, HelpRequested, ArgError>;

// `words` are the words after the subcommand's name.
ScanResult scan_subcommand_words(const SubcommandSpec& sub, std::span<const std::string> words);

}  // namespace fennox::cli
