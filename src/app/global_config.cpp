/*
 * Turns config.toml into a checked GlobalConfig and writes one back. load reads the text and hands
 * it to parse, which lays the keys it finds over the built-in values and then checks the result as
 * a whole. load_or_create also writes a file where none exists, and save replaces one. Failures
 * travel up as ConfigError values: parse describes the key or the position, and load adds the
 * file's name on the way out.
 */
#include "app/global_config.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include "app/names.hpp"
#include "app/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace fennox {

namespace fs = std::filesystem;

// The match is exact, so "Localhost" is refused. The error leaves out key and position, which
// parse appends.
std::expected<RouterMode, std::string> router_mode_from_str(std::string_view text) {
    if (text == "site-domains") return RouterMode::SiteDomains;
    if (text == "localhost") return RouterMode::Localhost;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `site-domains` or `localhost`", text));
}

std::string_view router_mode_file_text(RouterMode mode) {
    return mode == RouterMode::Localhost ? "localhost" : "site-domains";
}

namespace {

std::string toml_type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        // TOML's date, time and date-time types share this one wording.
        default: return "a date or time";
    }
}

// The text starts with a space so that callers can append it straight to a message.
std::string where(const toml::node& node) {
    const auto& src = node.source();
    return fmt::format(" at line {} column {}", src.begin.line, src.begin.column);
}

std::expected<std::string, std::string> take_string(std::string_view key, const toml::node& node) {
    // value_exact does not convert: an unquoted default_php = 8.3 is a float and is refused, where
    // a conversion could change how the version is spelled.
    if (auto s = node.value_exact<std::string>()) return *s;
    return std::unexpected(fmt::format("invalid type for `{}`: {}, expected a string{}", key, toml_type_name(node),
                                       where(node)));
}

std::expected<std::uint16_t, std::string> take_port(std::string_view key, const toml::node& node) {
    // A quoted "8080" or a float 8080.0 is refused here as the wrong type.
    auto v = node.value_exact<std::int64_t>();
    if (!v) {
        return std::unexpected(fmt::format("invalid type for `{}`: {}, expected an integer from 0 to 65535{}", key,
                                           toml_type_name(node), where(node)));
    }
    // The range is tested on the 64-bit value, before the cast; 65536 would otherwise wrap to 0.
    // Port 0 itself passes.
    if (*v < 0 || *v > 65535) {
        return std::unexpected(
            fmt::format("invalid value for `{}`: {}, expected an integer from 0 to 65535{}", key, *v, where(node)));
    }
    return static_cast<std::uint16_t>(*v);
}

// Each text that later becomes part of a path or a generated file must pass the one name rule.
std::expected<void, ConfigError> check_values(const GlobalConfig& c) {
    const std::pair<const char*, const std::string*> versions[] = {
        {"default_php", &c.default_php}, {"default_mariadb", &c.default_mariadb}, {"default_nginx", &c.default_nginx}};
    // The first bad value ends the check, and its key leads the message because the name rule's
    // own error does not know which setting it judged.
    for (const auto& [key, value] : versions) {
        if (auto ok = names::check_version(*value); !ok) {
            return std::unexpected(ConfigError::config(fmt::format("{}: {}", key, ok.error())));
        }
    }
    if (auto ok = names::check_db_name(c.site_db_account); !ok) {
        return std::unexpected(ConfigError::config(fmt::format("site_db_account: {}", ok.error())));
    }
    auto printable = [](const std::string& s) {
        if (s.empty()) return false;
        // Bytes are read as unsigned because those of non-ASCII UTF-8 text are negative in a
        // signed char and would count as below 0x20. Here they pass.
        for (unsigned char ch : s) {
            if (ch < 0x20 || ch == 0x7f) return false;
        }
        return true;
    };
    if (!printable(c.wp_admin_password)) {
        return std::unexpected(ConfigError::config("wp_admin_password: must be non-empty text without control characters"));
    }
    // Starts false for an empty key, and one character outside a-z and 0-9 keeps it false to the
    // end.
    bool key_ok = !c.adminer_login_key.empty();
    for (char ch : c.adminer_login_key) key_ok = key_ok && ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'));
    if (!key_ok) {
        return std::unexpected(ConfigError::config("adminer_login_key: use lower-case letters and digits"));
    }
    return {};
}

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::expected<GlobalConfig, ConfigError> GlobalConfig::parse(std::string_view text) {
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& src = e.source();
        return std::unexpected(ConfigError::toml_de(
            fmt::format("{} at line {} column {}", e.description(), src.begin.line, src.begin.column)));
    }
    // Fields whose keys are absent from the file keep the values they have here.
    GlobalConfig cfg;
    // The settings read by type; any other key is the user's own and is left alone.
    const std::pair<std::string_view, std::string*> texts[] = {
        {"default_php", &cfg.default_php},
        {"default_mariadb", &cfg.default_mariadb},
        {"default_nginx", &cfg.default_nginx},
        {"site_db_account", &cfg.site_db_account},
        {"wp_admin_password", &cfg.wp_admin_password},
        {"adminer_login_key", &cfg.adminer_login_key},
    };
    const std::pair<std::string_view, std::uint16_t*> ports[] = {
        {"mailpit_smtp_port", &cfg.mailpit_smtp_port},
        {"mailpit_ui_port", &cfg.mailpit_ui_port},
        {"http_port_base", &cfg.http_port_base},
        {"https_port_base", &cfg.https_port_base},
    };
    // Each key is compared with router_mode and both lists. A match stores the value or puts an
    // error in step; a key that matches nothing leaves step successful and is passed over.
    for (auto&& [key_obj, node] : table) {
        std::string_view key = key_obj.str();
        std::expected<void, std::string> step;
        if (key == "router_mode") {
            auto s = take_string(key, node);
            if (!s) {
                step = std::unexpected(s.error());
            } else if (auto mode = router_mode_from_str(*s)) {
                cfg.router_mode = *mode;
            } else {
                step = std::unexpected(fmt::format("{} for `router_mode`{}", mode.error(), where(node)));
            }
        }
        for (const auto& [name, field] : texts) {
            if (key != name) continue;
            if (auto v = take_string(key, node)) *field = std::move(*v);
            else step = std::unexpected(v.error());
        }
        for (const auto& [name, field] : ports) {
            if (key != name) continue;
            if (auto v = take_port(key, node)) *field = *v;
            else step = std::unexpected(v.error());
        }
        // Stops at the first failing key, so the caller sees one error and no half-filled
        // settings.
        if (!step) return std::unexpected(ConfigError::toml_de(step.error()));
    }
    // Runs after the loop and so covers the built-in values too. Its errors keep the Config kind,
    // apart from the TomlDe kind used for syntax and type errors.
    if (auto ok = check_values(cfg); !ok) return std::unexpected(ok.error());
    return cfg;
}

namespace {

// The file's name goes into every error about it, once.
std::expected<GlobalConfig, ConfigError> load_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a file that is not there means "use the defaults"; a file we cannot examine is an error,
        // so it is never mistaken for a missing one and overwritten.
        if (errno == ENOENT) return GlobalConfig::defaults();
        return std::unexpected(ConfigError::io_errno(errno));
    }
    auto text = platform::read_file(path);
    if (!text) return std::unexpected(ConfigError::io_errno(text.error()));
    // Tested before parsing, so broken bytes are reported as a read problem rather than as a TOML
    // syntax error.
    if (!is_valid_utf8(*text)) return std::unexpected(ConfigError::io("stream did not contain valid UTF-8"));
    return GlobalConfig::parse(*text);
}

// in_file can only be called on an rvalue, hence the move.
std::unexpected<ConfigError> naming(const fs::path& path, ConfigError error) {
    return std::unexpected(std::move(error).in_file(path));
}

}  // namespace

std::expected<GlobalConfig, ConfigError> GlobalConfig::load(const fs::path& path) {
    auto loaded = load_file(path);
    if (!loaded) return naming(path, std::move(loaded.error()));
    return loaded;
}

// Returns the settings and leaves a file behind when there was none. An existing file is never
// rewritten, and one that fails to load ends the call before anything is created.
std::expected<GlobalConfig, ConfigError> GlobalConfig::load_or_create(const fs::path& path) {
    auto cfg = load(path);
    if (!cfg) return cfg;
    struct stat st {};
    // load also succeeds for a missing file, by giving defaults, so a second stat has to tell
    // whether the file is there.
    if (::stat(path.c_str(), &st) == 0) return cfg;
    if (errno != ENOENT) return naming(path, ConfigError::io_errno(errno));
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // Folders that already exist are no error. The error names the parent folder, since that is
    // what could not be made.
    if (ec) return naming(path.parent_path(), ConfigError::io_errno(ec.value()));
    // Another run may write the file at the same moment; whichever lands first stays.
    bool existed = false;
    // Mode 0600 limits the file to its owner.
    int err = platform::write_file_atomic(path, cfg->serialize(), 0600, platform::ReplaceMode::KeepExisting, &existed);
    if (err != 0) return naming(path, ConfigError::io_errno(err));
    // The other run's file may hold different values, so it is read again instead of returning the
    // defaults that were not written.
    if (existed) return load(path);
    return cfg;
}

// Writes the router mode, the versions and the ports. Strings go through toml_basic_string, so a
// quote or backslash in one cannot end it early, and parse reads the same text back.
std::string GlobalConfig::serialize() const {
    return fmt::format(
        "router_mode = {}\n"
        "default_php = {}\n"
        "default_mariadb = {}\n"
        "default_nginx = {}\n"
        "mailpit_smtp_port = {}\n"
        "mailpit_ui_port = {}\n"
        "http_port_base = {}\n"
        "https_port_base = {}\n",
        toml_basic_string(router_mode_file_text(router_mode)), toml_basic_string(default_php),
        toml_basic_string(default_mariadb), toml_basic_string(default_nginx), mailpit_smtp_port, mailpit_ui_port,
        http_port_base, https_port_base);
}

std::expected<void, ConfigError> GlobalConfig::save(const fs::path& path) const {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return naming(path.parent_path(), ConfigError::io_errno(ec.value()));
    // Replace puts the new text in place of an existing file, unlike the KeepExisting of
    // load_or_create.
    int err = platform::write_file_atomic(path, serialize(), 0600, platform::ReplaceMode::Replace);
    if (err != 0) return naming(path, ConfigError::io_errno(err));
    return {};
}

}  // namespace fennox
