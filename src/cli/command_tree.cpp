/*
 * Holds the command tree as constexpr tables: small arrays of argument specs, then one array of
 * subcommands whose `args` spans point into them. The tables and their texts have static storage,
 * so the spans, views and pointers handed out stay valid for the whole run. Lookups are linear
 * scans that compare exactly, case included. A row's position carries meaning as well, because a
 * parsed Command is turned back into its name by using its variant index as an index into the
 * table.
 */
#include "cli/command_tree.hpp"

#include <array>
#include <variant>

#include "cli/command.hpp"

namespace fennox::cli {

namespace {

using Kind = ArgSpec::Kind;
using Values = ArgSpec::Values;

// Leaves `optional` false and `values` at Any, so the argument is required and takes any text; a
// positional that differs is written out as an ArgSpec below. Designated initializers must follow
// the field order of ArgSpec, so reordering its fields breaks these tables.
constexpr ArgSpec positional(std::string_view id, std::string_view value_name, std::string_view help = {}) {
    return {.kind = Kind::Positional, .id = id, .value_name = value_name, .help = help};
}

// The default comes before the help text, so an option with help but no default passes `{}` in
// between, as `--save` does.
constexpr ArgSpec option(std::string_view id, std::string_view long_name, std::string_view value_name,
                         std::string_view default_text = {}, std::string_view help = {}) {
    return {.kind = Kind::Option,
            .id = id,
            .long_name = long_name,
            .value_name = value_name,
            .default_text = default_text,
            .help = help};
}

constexpr ArgSpec name_arg = positional("name", "NAME");

// Named arrays, because `possible` is a span that does not own its elements: a temporary list
// would be gone before the tree is read.
constexpr std::array https_states{std::string_view{"on"}, std::string_view{"off"}};
constexpr std::array version_lists{std::string_view{"php"}, std::string_view{"wp"}, std::string_view{"mariadb"},
                                   std::string_view{"mysql"}};

constexpr std::array<ArgSpec, 0> no_args{};
constexpr std::array name_only{name_arg};

// The default texts are the same constants that initialize the fields of Create, so the help and
// the parsed value agree. `--php` and `--title` show no default because their fields stay absent
// when not given.
constexpr std::array create_args{
    positional("name", "NAME", "Site slug / name (becomes <name>.local)"),
    option("php", "--php", "PHP"),
    option("wp", "--wp", "WP", default_wp_version, "WordPress version, or \"latest\""),
    option("title", "--title", "TITLE"),
    option("admin_user", "--admin-user", "ADMIN_USER", default_admin_user),
    // The password comes from the configuration when the option is not given.
    ArgSpec{.kind = Kind::Option, .id = "admin_pass", .long_name = "--admin-pass", .value_name = "ADMIN_PASS",
            .setting = "wp_admin_password"},
    option("admin_email", "--admin-email", "ADMIN_EMAIL", default_admin_email),
};
// Shared by `php` and `wp`. Positionals are bound in array order, so here the site name is typed
// before the version.
constexpr std::array name_version{name_arg, positional("version", "VERSION")};
constexpr std::array db_args{name_arg, positional("engine", "ENGINE", "mariadb or mysql"),
                             positional("version", "VERSION",
                                        "a full version, such as 11.8.8; `fennox versions mariadb` (or mysql) lists them")};
constexpr std::array server_args{name_arg, positional("server", "SERVER", "nginx or apache")};
constexpr std::array domain_args{name_arg, positional("domain", "DOMAIN")};
constexpr std::array https_args{
    name_arg,
    ArgSpec{.kind = Kind::Positional, .id = "state", .value_name = "STATE", .possible = https_states,
            .values = Values::OneOf},
};
// The optional positional stands last: `login blog` fills `name` and leaves `user` absent, with no
// doubt about which one was left out.
constexpr std::array login_args{
    name_arg,
    ArgSpec{.kind = Kind::Positional, .id = "user", .value_name = "USER", .optional = true,
            .help = "Which administrator; the first one by default"},
};
constexpr std::array blueprints_args{
    option("save", "--save", "SAVE", {}, "Save a blueprint with this name instead of listing"),
    option("php", "--php", "PHP"),
    option("wp", "--wp", "WP"),
};
constexpr std::array export_args{name_arg, positional("dest", "DEST")};
constexpr std::array import_args{positional("zip", "ZIP"), name_arg};
constexpr std::array prune_args{
    ArgSpec{.kind = Kind::Flag, .id = "yes", .long_name = "--yes",
            .help = "Actually delete. Without it, nothing is removed"},
};
// The help text of `what` repeats the entries of version_lists by hand, so a new list has to be
// added in both places.
constexpr std::array versions_args{
    ArgSpec{.kind = Kind::Positional, .id = "what", .value_name = "WHAT", .possible = version_lists,
            .help = "php, wp, mariadb, mysql", .values = Values::OneOf},
    ArgSpec{.kind = Kind::Option, .id = "limit", .long_name = "--limit", .value_name = "LIMIT",
            .default_text = default_versions_limit, .help = "How many to show, newest first",
            .values = Values::Unsigned},
};

// Rows must stand in the order of the Command alternatives. Create is alternative 2 and `create`
// is row 2; swapping two rows would give both commands the wrong name.
constexpr std::array tree{
    SubcommandSpec{"info", "Print resolved paths and effective config", no_args},
    SubcommandSpec{"list", "List sites recorded in the metadata store", no_args},
    SubcommandSpec{"create", "Create a new WordPress site (downloads runtimes, provisions WP)", create_args},
    SubcommandSpec{"start", "Start a site's services", name_only},
    SubcommandSpec{"stop", "Stop a site's services", name_only},
    SubcommandSpec{"delete", "Delete a site", name_only},
    SubcommandSpec{"php", "Change a site's PHP version", name_version},
    SubcommandSpec{"wp", "Change a site's WordPress version", name_version},
    SubcommandSpec{"db", "Change a site's database engine and version", db_args},
    SubcommandSpec{"server", "Change a site's web server (nginx or apache)", server_args},
    SubcommandSpec{"adminer", "Install Adminer into a site's webroot and print its URL", name_only},
    SubcommandSpec{"domain", "Move a site to a different domain (e.g. blog.test)", domain_args},
    SubcommandSpec{"https", "Turn HTTPS on or off for a site", https_args},
    SubcommandSpec{"access", "Report why a site is or is not reachable", name_only},
    SubcommandSpec{"fix-access", "Put the hosts entry and front proxy in place (needs elevation)", name_only},
    SubcommandSpec{"login", "Print a single-use wp-admin login URL", login_args},
    SubcommandSpec{"blueprints", "List saved blueprints, or save one", blueprints_args},
    SubcommandSpec{"export", "Write a site's files and database to a zip", export_args},
    SubcommandSpec{"import", "Create a site from an exported zip", import_args},
    SubcommandSpec{"prune", "Report data left behind by earlier deletions, and optionally remove it", prune_args},
    SubcommandSpec{"versions", "List the versions that can be installed", versions_args},
};
// Compares the counts only, so adding an alternative without a row stops the build, while the
// order of the rows has to be kept by hand.
static_assert(tree.size() == std::variant_size_v<Command>, "one subcommand per Command alternative");

}  // namespace

std::string ArgSpec::display() const {
    switch (kind) {
    case Kind::Positional:
        return optional ? "[" + std::string(value_name) + "]" : "<" + std::string(value_name) + ">";
    case Kind::Option:
        return std::string(long_name) + " <" + std::string(value_name) + ">";
    case Kind::Flag:
        break;
    }
    return std::string(long_name);
}

const ArgSpec* SubcommandSpec::find_long(std::string_view long_name) const {
    for (const auto& arg : args) {
        // Positionals have an empty long_name, so without the kind test a search for an empty name
        // would return the first of them. Option names are stored with their dashes: "--php"
        // matches, "php" does not.
        if (!arg.positional() && arg.long_name == long_name) return &arg;
    }
    return nullptr;
}

std::span<const SubcommandSpec> subcommands() { return tree; }

// `help` has no row and gives null here, which is why callers compare against help_command
// separately.
const SubcommandSpec* find_subcommand(std::string_view name) {
    for (const auto& sub : tree) {
        if (sub.name == name) return &sub;
    }
    return nullptr;
}

// FixAccess is alternative 14, and row 14 is "fix-access". The command must hold a value: a
// valueless variant's index lies outside the table.
std::string_view command_name(const Command& command) { return tree[command.index()].name; }

}  // namespace fennox::cli
