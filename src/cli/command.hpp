#pragma once
// The parsed `fennox` command line: one alternative per subcommand, in the order of the command
// tree, each holding that subcommand's argument values. Texts are taken as typed (no trimming, no
// case folding); an optional field is absent when its option was not given.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace fennox::cli {

// What an option means when it is not given. The help screens show the same texts.
inline constexpr std::string_view default_wp_version = "latest";
inline constexpr std::string_view default_admin_user = "admin";
// A placeholder under a domain reserved for documentation, so it reaches no real mailbox.
inline constexpr std::string_view default_admin_email = "admin@example.com";
// `--limit` of `versions`, as text: the default goes through the same number parser as a typed value.
inline constexpr std::string_view default_versions_limit = "20";

struct Info {
    friend bool operator==(const Info&, const Info&) = default;
};

struct List {
    friend bool operator==(const List&, const List&) = default;
};

struct Create {
    std::string name;
    std::optional<std::string> php;
    std::string wp{default_wp_version};
    std::optional<std::string> title;
    std::string admin_user{default_admin_user};
    // Absent unless given: the administrator password then comes from the configuration
    // (`wp_admin_password`), whose shipped value is the built-in default.
    std::optional<std::string> admin_pass;
    std::string admin_email{default_admin_email};
    friend bool operator==(const Create&, const Create&) = default;
};

struct Start {
    std::string name;
    friend bool operator==(const Start&, const Start&) = default;
};

struct Stop {
    std::string name;
    friend bool operator==(const Stop&, const Stop&) = default;
};

struct Delete {
    std::string name;
    friend bool operator==(const Delete&, const Delete&) = default;
};

struct Php {
    std::string name;
    std::string version;
    friend bool operator==(const Php&, const Php&) = default;
};

struct Wp {
    std::string name;
    std::string version;
    friend bool operator==(const Wp&, const Wp&) = default;
};

struct Db {
    std::string name;
    std::string engine;
    std::string version;
    friend bool operator==(const Db&, const Db&) = default;
};

struct Server {
    std::string name;
    std::string server;
    friend bool operator==(const Server&, const Server&) = default;
};

struct Adminer {
    std::string name;
    friend bool operator==(const Adminer&, const Adminer&) = default;
};

struct Domain {
    std::string name;
    std::string domain;
    friend bool operator==(const Domain&, const Domain&) = default;
};

struct Https {
    std::string name;
    std::string state;  // exactly "on" or "off"
    friend bool operator==(const Https&, const Https&) = default;
};

struct Access {
    std::string name;
    friend bool operator==(const Access&, const Access&) = default;
};

struct FixAccess {
    std::string name;
    friend bool operator==(const FixAccess&, const FixAccess&) = default;
};

struct Login {
    std::string name;
    std::optional<std::string> user;  // absent: the first administrator
    friend bool operator==(const Login&, const Login&) = default;
};

struct Blueprints {
    std::optional<std::string> save;  // present: save a blueprint under this name instead of listing
    std::optional<std::string> php;
    std::optional<std::string> wp;
    friend bool operator==(const Blueprints&, const Blueprints&) = default;
};

struct Export {
    std::string name;
    std::string dest;
    friend bool operator==(const Export&, const Export&) = default;
};

// The archive comes first on the command line, the new site's name second.
struct Import {
    std::string zip;
    std::string name;
    friend bool operator==(const Import&, const Import&) = default;
};

struct Prune {
    bool yes = false;
    friend bool operator==(const Prune&, const Prune&) = default;
};

struct Versions {
    std::string what;        // exactly "php", "wp", "mariadb" or "mysql"
    std::size_t limit = 20;  // default_versions_limit
    friend bool operator==(const Versions&, const Versions&) = default;
};

using Command = std::variant<Info, List, Create, Start, Stop, Delete, Php, Wp, Db, Server, Adminer, Domain, Https,
                             Access, FixAccess, Login, Blueprints, Export, Import, Prune, Versions>;

// The subcommand's name as typed on the command line ("fix-access" for FixAccess).
std::string_view command_name(const Command& command);

}  // namespace fennox::cli
