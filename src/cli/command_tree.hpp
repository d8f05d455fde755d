#pragma once
// The one description of the `fennox` command tree: every subcommand in order with its about text
// and its arguments (value names, defaults, possible values, help texts). The parser, the help
// screens and the error texts are all made from it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fennox::cli {

inline constexpr std::string_view program_name = "fennox";
inline constexpr std::string_view program_version = "0.1.0";
inline constexpr std::string_view program_about = "Fennox \u2014 local WordPress development (headless)";

// The built-in `help` subcommand, listed after the others.
inline constexpr std::string_view help_command = "help";
inline constexpr std::string_view help_command_about = "Print this message or the help of the given subcommand(s)";

struct ArgSpec {
    enum class Kind {
        Positional,  // taken in order; required unless `optional`
        Option,      // "--long VALUE" or "--long=VALUE", at most once
        Flag,        // "--long", no value, at most once
    };
    // How a value is checked beyond being text.
    enum class Values {
        Any,
        OneOf,     // exactly one of `possible`, case included
        Unsigned,  // parse_limit
    };

    Kind kind = Kind::Positional;
    std::string_view id;          // the field it fills
    std::string_view long_name;   // "--php"; empty for positionals
    std::string_view value_name;  // "NAME"; empty for flags
    bool optional = false;        // positionals only: may be left out
    std::string_view default_text;  // shown as "[default: …]"; empty when none
    // A config.toml setting whose value is the default: shown as "[default: the {setting} setting,
    // {its value}]".
    std::string_view setting;
    std::span<const std::string_view> possible;
    std::string_view help;
    Values values = Values::Any;

    bool positional() const { return kind == Kind::Positional; }
    // "<NAME>", "[USER]", "--php <PHP>" or "--yes": how help and error texts name the argument.
    std::string display() const;
};

struct SubcommandSpec {
    std::string_view name;
    std::string_view about;
    std::span<const ArgSpec> args;

    const ArgSpec* find_long(std::string_view long_name) const;
};

// The 21 subcommands; index i is the Command alternative of index i.
std::span<const SubcommandSpec> subcommands();

// The subcommand of that name (not `help`), or null.
const SubcommandSpec* find_subcommand(std::string_view name);

}  // namespace fennox::cli
