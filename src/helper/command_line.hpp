#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fennox::helper {

struct AddHostsEntry {
    std::string site_id;
    std::vector<std::string> hostnames;  // at least one, in command-line order
    std::string ip;
};

struct RemoveHostsEntry {
    std::string site_id;
};

struct InstallCa {
    std::filesystem::path cert_path;
    std::string friendly_name;  // required, not used further
};

struct UninstallCa {
    std::string thumbprint;
};

struct AllowPortBind {
    std::filesystem::path exe;
};

using HelperAction = std::variant<AddHostsEntry, RemoveHostsEntry, InstallCa, UninstallCa, AllowPortBind>;

// The subcommand's name, which every reply names as its "action".
std::string_view action_name(const HelperAction& action);

struct Cli {
    std::optional<std::filesystem::path> out;
    HelperAction action;
};

// A help or version request: the parser's text, printed as it is, exit status 0, no reply.
struct ShowText {
    std::string text;
};

// Anything else the parser refuses; the parser's own message is deliberately not kept.
struct ParseFailure {};

using ParseOutcome = std::variant<Cli, ShowText, ParseFailure>;

inline constexpr std::string_view helper_version = "0.1.0";

// Parses the process arguments (the first one is the program name).
ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace fennox::helper
