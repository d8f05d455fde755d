/*
 * Builds the display text of a configuration error from its kind, its payload and, once in_file
 * has run, the file it concerns.
 */
#include "app/config_error.hpp"

#include "platform/os_error.hpp"

namespace fennox {

ConfigError ConfigError::io_errno(int errnum) { return io(platform::os_error_text(errnum)); }

ConfigError ConfigError::in_file(const std::filesystem::path& file) && {
    file_ = file.string();
    // *this is an lvalue even here, so the move avoids copying the strings.
    return std::move(*this);
}

std::string ConfigError::message() const {
    const std::string text = file_.empty() ? text_ : file_ + ": " + text_;
    switch (kind_) {
        case Kind::Io: return "io error: " + text;
        case Kind::TomlDe: return "config parse error: " + text;
        case Kind::TomlSer: return "config serialize error: " + text;
        case Kind::Config: return "invalid configuration: " + text;
        // The payload is already the path, so file_ is left out.
        case Kind::PathNotFound: return "path not found: " + text_;
        case Kind::NoProjectDirs: return "could not resolve platform project directories";
        case Kind::Other: return text;
    }
    return text;
}

}  // namespace fennox
