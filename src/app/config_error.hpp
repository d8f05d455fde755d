#pragma once
// The error of the per-user folders and of config.toml.
#include <filesystem>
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

    // The same error naming the file or folder it is about.
    ConfigError in_file(const std::filesystem::path& file) &&;

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The file or folder the error is about; empty when none was named.
    const std::string& file() const { return file_; }
    // "{kind's words}: {text}", or "{kind's words}: {file}: {text}" once a file is named. The text is
    // the whole cause: the message is shown alone, never followed by the same text again.
    std::string message() const;

private:
    ConfigError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::string file_;
};

}  // namespace fennox
