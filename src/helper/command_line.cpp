/*
 * Turns the argument vector into one of three outcomes: an action with its optional --out path, a
 * text to print, or a bare failure. CLI11 writes the option values into one local Values, whose
 * fields subcommands may share (site_id serves both add and remove). The subcommand marked as
 * parsed then decides which fields are copied into the action. Text fields are checked for UTF-8
 * between parsing and that copy. In the other direction, action_name leads from an action back to
 * its subcommand.
 */
#include "helper/command_line.hpp"

#include <CLI/CLI.hpp>

#include "helper/text.hpp"

namespace fennox::helper {

std::string_view action_name(const HelperAction& action) {
    // std::visit needs an overload for each alternative, so a new action without a name here does
    // not compile. The strings must stay equal to those given to add_subcommand below.
    struct Name {
        std::string_view operator()(const AddHostsEntry&) const { return "add-hosts-entry"; }
        std::string_view operator()(const RemoveHostsEntry&) const { return "remove-hosts-entry"; }
        std::string_view operator()(const InstallCa&) const { return "install-ca"; }
        std::string_view operator()(const UninstallCa&) const { return "uninstall-ca"; }
        std::string_view operator()(const AllowPortBind&) const { return "allow-port-bind"; }
    };
    return std::visit(Name{}, action);
}

namespace {

// Every value the parser fills, one field per option identifier.
struct Values {
    std::string out;
    std::string site_id;
    std::vector<std::string> hostnames;
    // Stays in place when --ip is not given.
    std::string ip = "127.0.0.1";
    std::string cert_path;
    std::string friendly_name;
    std::string thumbprint;
    std::string exe;
    std::vector<std::string> help_topics;
};

// A long option that takes exactly one value per occurrence.
CLI::Option* value_option(CLI::App* app, const std::string& name, std::string& into, const std::string& value_name) {
    return app->add_option(name, into)->type_name(value_name)->expected(1);
}

// Takes pointers because an initializer list of strings would copy each of them.
bool all_utf8(std::initializer_list<const std::string*> values) {
    for (const auto* v : values) {
        if (!text::is_valid_utf8(*v)) return false;
    }
    return true;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    // Has to outlive the parse: the options keep references to these fields and write through
    // them.
    Values v;
    CLI::App app{"Fennox privileged helper \u2014 enumerated actions only", "fennox-helper"};
    app.set_version_flag("-V,--version", "fennox-helper " + std::string(helper_version));
    // Without a subcommand, as when the program name stands alone, parse throws and the outcome is
    // ParseFailure.
    app.require_subcommand(1);
    app.fallthrough();  // the global --out may also follow the subcommand's own options
    auto* out = value_option(&app, "--out", v.out, "OUT");
    out->description(
        "Also write the JSON response, without a line end, to this file, for a caller that cannot read standard "
        "output (it is printed there all the same). Run through sudo or pkexec, the file must lie in the invoking "
        "user's fennox data folder; a new one is given to that user");

    auto* add = app.add_subcommand("add-hosts-entry", "Add/update the managed hosts entries for one site");
    value_option(add, "--site-id", v.site_id, "SITE_ID")->required();
    // `--hostname a.test --hostname b.test` gives both names in that order, as TakeAll keeps the
    // values of repeated options. In `--hostname a.test b.test` the second name is left over and
    // the parse fails.
    add->add_option("--hostname", v.hostnames)
        ->type_name("HOSTNAMES")
        ->required()
        ->expected(1)
        ->allow_extra_args(false)  // one host name per occurrence
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    value_option(add, "--ip", v.ip, "IP");

    auto* remove = app.add_subcommand("remove-hosts-entry", "Remove the managed hosts entries for one site");
    value_option(remove, "--site-id", v.site_id, "SITE_ID")->required();

    auto* install = app.add_subcommand("install-ca", "Install a root CA into the machine trust store");
    value_option(install, "--cert-path", v.cert_path, "CERT_PATH")->required();
    value_option(install, "--friendly-name", v.friendly_name, "FRIENDLY_NAME")->required();

    auto* uninstall = app.add_subcommand("uninstall-ca", "Remove a root CA by its SHA-1 thumbprint");
    value_option(uninstall, "--thumbprint", v.thumbprint, "THUMBPRINT")->required();

    auto* bind = app.add_subcommand("allow-port-bind", "Let a bundled web server bind ports 80/443 without running as root");
    value_option(bind, "--exe", v.exe, "EXE")->required();

    auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("subcommand", v.help_topics)->type_name("SUBCOMMAND");

    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> reversed;
    // Stopping one short of rend drops the program name: {prog, uninstall-ca, --thumbprint, X}
    // becomes {X, --thumbprint, uninstall-ca}. Empty args are left out because there is no element
    // for std::prev to step back over.
    if (!args.empty()) reversed.assign(args.rbegin(), std::prev(args.rend()));
    try {
        // Help and version requests arrive as exceptions as well. They derive from CLI::Error, so
        // their handlers must stand before the general one, which would turn them into failures.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // App::help passes on to a subcommand already parsed, so `install-ca --help` shows the
        // options of install-ca.
        return ShowText{app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return ShowText{app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::CallForVersion& e) {
        // The exception's message is the version text set above, which has no line end.
        return ShowText{std::string(e.what()) + "\n"};
    } catch (const CLI::Error&) {
        return ParseFailure{};
    }

    if (help->parsed()) {
        // The program's own help: App::help would describe the `help` subcommand that was just parsed.
        if (v.help_topics.empty()) {
            return ShowText{app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal)};
        }
        try {
            // Only the first topic is used. For an unknown name get_subcommand throws, which is
            // caught here because the handlers around app.parse no longer apply.
            return ShowText{app.get_subcommand(v.help_topics.front())->help(app.get_name())};
        } catch (const CLI::Error&) {
            return ParseFailure{};
        }
    }

    // Text values must be valid Unicode; paths are taken as the system gives them.
    if (!all_utf8({&v.site_id, &v.ip, &v.friendly_name, &v.thumbprint})) return ParseFailure{};
    for (const auto& h : v.hostnames) {
        if (!text::is_valid_utf8(h)) return ParseFailure{};
    }

    Cli cli;
    // The count tells an option given with an empty value from one not given at all.
    if (out->count() > 0) cli.out = std::filesystem::path(v.out);
    // The help subcommand has returned above, and require_subcommand(1) lets no second subcommand
    // through, so the order of these tests does not matter.
    if (add->parsed()) {
        cli.action = AddHostsEntry{v.site_id, v.hostnames, v.ip};
    } else if (remove->parsed()) {
        cli.action = RemoveHostsEntry{v.site_id};
    } else if (install->parsed()) {
        cli.action = InstallCa{std::filesystem::path(v.cert_path), v.friendly_name};
    } else if (uninstall->parsed()) {
        cli.action = UninstallCa{v.thumbprint};
    } else if (bind->parsed()) {
        cli.action = AllowPortBind{std::filesystem::path(v.exe)};
    } else {
        return ParseFailure{};
    }
    return cli;
}

}  // namespace fennox::helper
