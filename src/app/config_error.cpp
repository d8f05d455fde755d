#include "app/config_error.hpp"

#include "platform/os_error.hpp"

namespace fennox {

ConfigError ConfigError::io_errno(int errnum) { return io(platform::os_error_text(errnum)); }

std::string ConfigError::message() const {
    switch (kind_) {
        case Kind::Io: return "io error: " + text_;
        case Kind::TomlDe: return "config parse error: " + text_;
        case Kind::TomlSer: return "config serialize error: " + text_;
        case Kind::Config: return "invalid configuration: " + text_;
        case Kind::PathNotFound: return "path not found: " + text_;
        case Kind::NoProjectDirs: return "could not resolve platform project directories";
        case Kind::Other: return text_;
    }
    return text_;
}

std::optional<std::string> ConfigError::cause() const {
    if (kind_ == Kind::Io || kind_ == Kind::TomlDe || kind_ == Kind::TomlSer) return text_;
    return std::nullopt;
}

}  // namespace fennox
