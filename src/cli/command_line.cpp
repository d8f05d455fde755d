#include "cli/command_line.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/utf8.hpp"
#include "cli/arg_error.hpp"
#include "cli/cli11_parser.hpp"
#include "cli/command_tree.hpp"
#include "cli/help.hpp"
#include "cli/similar.hpp"
#include "cli/word_scan.hpp"

namespace fennox::cli {

namespace {

std::unexpected<ParseExit> show(std::string text) { return std::unexpected(ParseExit{0, std::move(text), {}}); }

std::unexpected<ParseExit> fail(const ArgError& error, std::string_view usage) {
    return std::unexpected(ParseExit{2, {}, error.render(usage)});
}

// The file name of argv[0], as the usage lines show it.
std::string program_file_name(std::span<const std::string> args) {
    if (args.empty()) return std::string(program_name);
    const std::string name = utf8_lossy(std::filesystem::path(args.front()).filename().native());
    return name.empty() ? std::string(program_name) : name;
}

// A word that should have named a subcommand, with the closest name as a tip.
ArgError no_such_subcommand(std::string_view word) {
    std::vector<std::string_view> names;
    for (const auto& sub : subcommands()) names.push_back(sub.name);
    names.push_back(help_command);
    return unrecognized_subcommand(word, most_similar(word, names));
}

// The usage line of the command that the first word names, or the root's.
std::string usage_for(std::string_view bin, std::string_view first_word) {
    if (first_word == help_command) return help_command_usage(bin);
    if (const auto* sub = find_subcommand(first_word)) return subcommand_usage(bin, *sub);
    return root_usage(bin);
}

// The help of a subcommand, with the settings its defaults show when it has such defaults.
std::string help_of(std::string_view bin, const SubcommandSpec& sub, const HelpConfig& help_config) {
    const bool shows_setting = std::ranges::any_of(sub.args, [](const ArgSpec& a) { return !a.setting.empty(); });
    if (!shows_setting || !help_config) return subcommand_help(bin, sub);
    return subcommand_help(bin, sub, help_config());
}

// `help`, `help COMMAND`: the help of the root or of that subcommand, on standard output.
std::expected<Command, ParseExit> help_command_run(std::string_view bin, std::span<const std::string> words,
                                                   const HelpConfig& help_config) {
    if (words.empty()) return show(root_help(bin));
    const std::string& topic = words.front();
    std::string help;
    std::string usage;
    if (topic == help_command || is_help_option(topic)) {
        help = help_command_help(bin);
        usage = help_command_usage(bin);
    } else if (const auto* sub = find_subcommand(topic)) {
        help = help_of(bin, *sub, help_config);
        usage = subcommand_usage(bin, *sub);
    } else if (const auto option = read_option_word(topic)) {
        return fail(unexpected_argument(option->name), help_command_usage(bin));
    } else {
        return fail(no_such_subcommand(topic), root_usage(bin));
    }
    // No subcommand has subcommands of its own.
    if (words.size() > 1) return fail(unrecognized_subcommand(words[1]), usage);
    return show(help);
}

}  // namespace

std::expected<Command, ParseExit> parse_command_line(std::span<const std::string> args, const HelpConfig& help_config) {
    const std::string bin = program_file_name(args);
    const auto words = args.empty() ? args : args.subspan(1);
    if (words.empty()) return std::unexpected(ParseExit{2, {}, root_help(bin)});

    // Every word must be text; argv[0] is only ever shown.
    for (const auto& word : words) {
        if (!is_valid_utf8(word)) return fail(invalid_utf8(), usage_for(bin, words.front()));
    }

    // The first word names a subcommand or a built-in option of the root.
    const std::string& first = words.front();
    if (first == "--") {
        // What follows "--" is a value, and the root takes none.
        if (words.size() == 1) return std::unexpected(ParseExit{2, {}, root_help(bin)});
        return fail(unexpected_argument(words[1]), root_usage(bin));
    }
    if (const auto option = read_option_word(first)) {
        const bool help = is_help_option(option->name);
        const bool version = option->name == "-V" || option->name == "--version";
        if ((help || version) && option->value) {
            return fail(unexpected_value(*option->value, option->name), root_usage(bin));
        }
        if (help) return show(root_help(bin));
        if (version) return show(version_text());
        return fail(unexpected_argument(option->name), root_usage(bin));
    }
    if (first == help_command) return help_command_run(bin, words.subspan(1), help_config);
    const SubcommandSpec* sub = find_subcommand(first);
    if (sub == nullptr) return fail(no_such_subcommand(first), root_usage(bin));

    auto scanned = scan_subcommand_words(*sub, words.subspan(1));
    if (std::holds_alternative<HelpRequested>(scanned)) return show(help_of(bin, *sub, help_config));
    if (const auto* error = std::get_if<ArgError>(&scanned)) return fail(*error, subcommand_usage(bin, *sub));

    auto& sub_words = std::get<std::vector<std::string>>(scanned);
    sub_words.insert(sub_words.begin(), first);
    auto command = parse_with_cli11(sub_words);
    if (!command) return fail(command.error(), subcommand_usage(bin, *sub));
    return std::move(*command);
}

}  // namespace fennox::cli
