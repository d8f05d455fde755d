#pragma once
// The error of the front proxy: its configuration, start, reload and ports.
#include <string>
#include <utility>

#include "app/app_error.hpp"

namespace fennox::router {

class RouterError {
public:
    enum class Kind {
        PortsOccupied,     // "ports 80/443 occupied"
        ReloadFailed,      // "nginx reload failed: {}"
        StartFailed,       // "the front proxy could not start: {}"
        NeedsPermission,   // "binding ports 80/443 needs permission the bundled nginx does not have"
        ConfigGeneration,  // "config generation failed: {}"
        Io,                // "io: {}"
    };

    static RouterError ports_occupied() { return {Kind::PortsOccupied, {}}; }
    static RouterError reload_failed(std::string text) { return {Kind::ReloadFailed, std::move(text)}; }
    static RouterError start_failed(std::string text) { return {Kind::StartFailed, std::move(text)}; }
    static RouterError needs_permission() { return {Kind::NeedsPermission, {}}; }
    static RouterError config_generation(std::string text) { return {Kind::ConfigGeneration, std::move(text)}; }
    // `text` is what follows "io: ": the operating system's error text, with the step that failed.
    static RouterError io(std::string text) { return {Kind::Io, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The payload (empty for PortsOccupied and NeedsPermission).
    const std::string& text() const { return text_; }
    std::string message() const;

    friend bool operator==(const RouterError&, const RouterError&) = default;

private:
    RouterError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// AppError Service carrying the display text.
AppError to_app_error(const RouterError& error);

}  // namespace fennox::router
