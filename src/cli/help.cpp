#include "cli/help.hpp"

#include <algorithm>
#include <vector>

#include "app/utf8.hpp"

namespace fennox::cli {

namespace {

// One line of a help section: the name column and its text.
struct Row {
    std::string_view short_form;  // "-h, " beside a long option; options without one line up after it
    std::string name;
    std::string text;
};

enum class Indent { Plain, Options };

// "Heading:" and one line per row, the texts lined up two spaces after the widest name. A row
// without text ends right after its name.
std::string section(std::string_view heading, const std::vector<Row>& rows, Indent indent) {
    std::size_t widest = 0;
    for (const auto& row : rows) widest = std::max(widest, utf8_length(row.name));
    std::string out = std::string(heading) + ":\n";
    for (const auto& row : rows) {
        out += "  ";
        if (indent == Indent::Options) out += row.short_form.empty() ? "    " : row.short_form;
        out += row.name;
        if (!row.text.empty()) {
            out.append(widest - utf8_length(row.name) + 2, ' ');
            out += row.text;
        }
        out += '\n';
    }
    return out;
}

// The value of a setting that a default comes from.
std::string setting_value(const GlobalConfig& config, std::string_view setting) {
    if (setting == "wp_admin_password") return config.wp_admin_password;
    return {};
}

// The help text of an argument followed by its default and its possible values.
std::string arg_text(const ArgSpec& arg, const GlobalConfig& config) {
    std::vector<std::string> parts;
    if (!arg.help.empty()) parts.emplace_back(arg.help);
    if (!arg.default_text.empty()) parts.push_back("[default: " + std::string(arg.default_text) + "]");
    if (!arg.setting.empty()) {
        parts.push_back("[default: the " + std::string(arg.setting) + " setting, " + setting_value(config, arg.setting) + "]");
    }
    if (!arg.possible.empty()) {
        std::string values;
        for (const auto value : arg.possible) {
            if (!values.empty()) values += ", ";
            values += value;
        }
        parts.push_back("[possible values: " + values + "]");
    }
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

const Row help_flag_row{"-h, ", "--help", "Print help"};

// About text, usage line, then the sections, each after a blank line.
std::string screen(std::string_view about, const std::string& usage, const std::vector<std::string>& sections) {
    std::string out = std::string(about) + "\n\nUsage: " + usage + "\n";
    for (const auto& s : sections) out += "\n" + s;
    return out;
}

}  // namespace

std::string root_usage(std::string_view bin) { return std::string(bin) + " <COMMAND>"; }

std::string subcommand_usage(std::string_view bin, const SubcommandSpec& sub) {
    std::string usage = std::string(bin) + " " + std::string(sub.name);
    // Options that take a value are summed up as [OPTIONS]; a command with flags alone lists them.
    const bool value_options = std::ranges::any_of(sub.args, [](const ArgSpec& a) { return a.kind == ArgSpec::Kind::Option; });
    if (value_options) {
        usage += " [OPTIONS]";
    } else {
        for (const auto& arg : sub.args) {
            if (arg.kind == ArgSpec::Kind::Flag) usage += " [" + arg.display() + "]";
        }
    }
    for (const auto& arg : sub.args) {
        if (arg.positional()) usage += " " + arg.display();
    }
    return usage;
}

std::string help_command_usage(std::string_view bin) {
    return std::string(bin) + " " + std::string(help_command) + " [COMMAND]...";
}

std::string root_help(std::string_view bin) {
    std::vector<Row> commands;
    for (const auto& sub : subcommands()) commands.push_back({{}, std::string(sub.name), std::string(sub.about)});
    commands.push_back({{}, std::string(help_command), std::string(help_command_about)});
    const std::vector<Row> options{help_flag_row, {"-V, ", "--version", "Print version"}};
    return screen(program_about, root_usage(bin),
                  {section("Commands", commands, Indent::Plain), section("Options", options, Indent::Options)});
}

std::string subcommand_help(std::string_view bin, const SubcommandSpec& sub, const GlobalConfig& config) {
    std::vector<Row> positionals;
    std::vector<Row> options;
    for (const auto& arg : sub.args) {
        (arg.positional() ? positionals : options).push_back({{}, arg.display(), arg_text(arg, config)});
    }
    options.push_back(help_flag_row);
    std::vector<std::string> sections;
    if (!positionals.empty()) sections.push_back(section("Arguments", positionals, Indent::Plain));
    sections.push_back(section("Options", options, Indent::Options));
    return screen(sub.about, subcommand_usage(bin, sub), sections);
}

std::string help_command_help(std::string_view bin) {
    const std::vector<Row> args{{{}, "[COMMAND]...", "Print help for the subcommand(s)"}};
    return screen(help_command_about, help_command_usage(bin), {section("Arguments", args, Indent::Plain)});
}

std::string version_text() { return std::string(program_name) + " " + std::string(program_version) + "\n"; }

}  // namespace fennox::cli
