#include "cli/cli11_parser.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/limit.hpp"

namespace fennox::cli {

namespace {

// Not expected after the word scan; said in this program's words all the same.
ArgError unparsed() { return {"the command line could not be parsed", {}, true}; }

// Where CLI11 puts the value of one argument.
struct Slot {
    const ArgSpec* spec = nullptr;
    CLI::Option* option = nullptr;
    std::string value;
};

struct SubcommandSlots {
    CLI::App* app = nullptr;
    std::vector<Slot> slots;  // one per argument of the subcommand, reserved up front: CLI11 keeps references
};

// The tree with every argument bound to a slot. The error a value check found is kept in
// `rejected_`, since CLI11's own message is never shown. CLI11 and the checks hold references into
// the object, so it stays where it was made.
class Cli {
public:
    Cli() : app_(std::string(program_about), std::string(program_name)) {
        app_.set_help_flag();  // help options are handled before CLI11 runs
        app_.require_subcommand(1);
        add_subcommands();
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    // The parsed command, or the error.
    std::expected<Command, ArgError> parse(std::span<const std::string> words);

private:
    void add_subcommands();
    void add_argument(CLI::App& sub, Slot& slot);
    std::expected<Command, ArgError> translate(const CLI::Error& error, const CLI::App* sub) const;
    Command make_command(std::size_t index) const;

    CLI::App app_;
    std::vector<SubcommandSlots> subs_;
    std::optional<ArgError> rejected_;
};

void Cli::add_subcommands() {
    const auto tree = subcommands();
    subs_.resize(tree.size());
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto& entry = subs_[i];
        entry.app = app_.add_subcommand(std::string(tree[i].name), std::string(tree[i].about));
        entry.slots.reserve(tree[i].args.size());
        for (const auto& arg : tree[i].args) {
            add_argument(*entry.app, entry.slots.emplace_back(Slot{&arg}));
        }
    }
}

void Cli::add_argument(CLI::App& sub, Slot& slot) {
    const ArgSpec& arg = *slot.spec;
    const std::string help(arg.help);
    if (arg.kind == ArgSpec::Kind::Flag) {
        slot.option = sub.add_flag(std::string(arg.long_name), help);
    } else {
        const std::string name(arg.positional() ? arg.id : arg.long_name);
        slot.option = sub.add_option(name, slot.value, help)->type_name(std::string(arg.value_name));
        if (arg.positional() && !arg.optional) slot.option->required();
    }
    slot.option->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    auto* rejected = &rejected_;
    const std::string display = arg.display();
    switch (arg.values) {
    case ArgSpec::Values::Any:
        break;
    case ArgSpec::Values::OneOf:
        slot.option->check(CLI::Validator(
            [rejected, &arg, display](std::string& value) -> std::string {
                for (const auto possible : arg.possible) {
                    if (value == possible) return {};
                }
                *rejected = invalid_value(value, display, arg.possible);
                return "rejected";
            },
            "", ""));
        break;
    case ArgSpec::Values::Unsigned:
        slot.option->check(CLI::Validator(
            [rejected, display](std::string& value) -> std::string {
                const auto number = parse_limit(value);
                if (number) return {};
                *rejected = invalid_number(value, display, number.error());
                return "rejected";
            },
            "", ""));
        break;
    }
}

std::expected<Command, ArgError> Cli::parse(std::span<const std::string> words) {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app_.parse(reversed);
    } catch (const CLI::Error& error) {
        const auto parsed = app_.get_subcommands();
        return translate(error, parsed.empty() ? nullptr : parsed.front());
    }
    for (std::size_t i = 0; i < subs_.size(); ++i) {
        if (subs_[i].app->parsed()) return make_command(i);
    }
    return std::unexpected(unrecognized_subcommand(words.empty() ? std::string() : words.front()));
}

std::expected<Command, ArgError> Cli::translate(const CLI::Error& error, const CLI::App* sub) const {
    const SubcommandSlots* entry = nullptr;
    for (const auto& s : subs_) {
        if (s.app == sub) entry = &s;
    }
    if (entry != nullptr) {
        if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && rejected_) {
            return std::unexpected(*rejected_);
        }
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
            for (const auto& slot : entry->slots) {
                if (slot.option->count() > 1) return std::unexpected(used_multiple_times(slot.spec->display()));
            }
        }
        if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
            std::vector<std::string> missing;
            for (const auto& slot : entry->slots) {
                if (slot.spec->positional() && !slot.spec->optional && slot.option->count() == 0) {
                    missing.push_back(slot.spec->display());
                }
            }
            if (!missing.empty()) return std::unexpected(missing_arguments(missing));
        }
        if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
            // Surplus words stay with the subcommand, or go back to the root when it has no positional.
            for (const auto& app : {static_cast<const CLI::App*>(sub), static_cast<const CLI::App*>(&app_)}) {
                for (const auto& word : app->remaining()) {
                    if (word != "--") return std::unexpected(unexpected_argument(word));
                }
            }
        }
    }
    return std::unexpected(unparsed());
}

Command Cli::make_command(std::size_t index) const {
    const auto& slots = subs_[index].slots;
    const auto given = [&slots](std::string_view id) -> std::optional<std::string> {
        for (const auto& slot : slots) {
            if (slot.spec->id == id && slot.option->count() > 0) return slot.value;
        }
        return std::nullopt;
    };
    const auto text = [&given](std::string_view id) { return given(id).value_or(std::string()); };
    const auto text_or = [&given](std::string_view id, const std::string& fallback) {
        return given(id).value_or(fallback);
    };

    switch (index) {
    case 0: return Info{};
    case 1: return List{};
    case 2: {
        Create c;
        c.name = text("name");
        c.php = given("php");
        c.wp = text_or("wp", c.wp);
        c.title = given("title");
        c.admin_user = text_or("admin_user", c.admin_user);
        c.admin_pass = given("admin_pass");
        c.admin_email = text_or("admin_email", c.admin_email);
        return c;
    }
    case 3: return Start{text("name")};
    case 4: return Stop{text("name")};
    case 5: return Delete{text("name")};
    case 6: return Php{text("name"), text("version")};
    case 7: return Wp{text("name"), text("version")};
    case 8: return Db{text("name"), text("engine"), text("version")};
    case 9: return Server{text("name"), text("server")};
    case 10: return Adminer{text("name")};
    case 11: return Domain{text("name"), text("domain")};
    case 12: return Https{text("name"), text("state")};
    case 13: return Access{text("name")};
    case 14: return FixAccess{text("name")};
    case 15: return Login{text("name"), given("user")};
    case 16: return Blueprints{given("save"), given("php"), given("wp")};
    case 17: return Export{text("name"), text("dest")};
    case 18: return Import{text("zip"), text("name")};
    case 19: return Prune{given("yes").has_value()};
    case 20: {
        // The default goes through the same parser as a typed limit; the check above passed both.
        const auto limit = parse_limit(text_or("limit", std::string(default_versions_limit)));
        return Versions{text("what"), limit.value_or(0)};
    }
    }
    return Info{};  // unreachable: one case per alternative
}

}  // namespace

std::expected<Command, ArgError> parse_with_cli11(std::span<const std::string> words) {
    try {
        Cli cli;
        return cli.parse(words);
    } catch (const CLI::Error&) {
        return std::unexpected(unparsed());
    }
}

}  // namespace fennox::cli
