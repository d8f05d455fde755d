#pragma once
// The error of the per-user folders and of config.toml.
#include <filesystem>
#include <optional>
#include <string>

namespace fennox {

class ConfigError {
public:
    enum class Kind { Io, TomlDe, TomlSer, Config, PathNotFound, NoProjectDirs, Other };

    // `text` is the payload's own message: the OS error text for Io, the TOML reader's or writer's
    // message, the configuration problem, or the path.
    static ConfigError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
    static ConfigError io_errno(int errnum);
    static ConfigError toml_de(std::string text) { return {Kind::TomlDe, std::move(text)}; }
    static ConfigError toml_ser(std::string text) { return {Kind::TomlSer, std::move(text)}; }
    static ConfigError config(std::string text) { return {Kind::Config, std::move(text)}; }
    static ConfigError path_not_found(const std::filesystem::path& p) { return {Kind::PathNotFound, p.string()}; }
    static ConfigError no_project_dirs() { return {Kind::NoProjectDirs, {}}; }
    static ConfigError other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string message() const;
    // The underlying reader's or system's message (Io, TomlDe, TomlSer), for printers that show causes.
    std::optional<std::string> cause() const;

private:
    ConfigError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace fennox
