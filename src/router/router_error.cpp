/*
 * Builds the display text from the kind's fixed words plus the payload where there is one; the
 * AppError keeps only that text, not the kind.
 */
#include "router/router_error.hpp"

namespace fennox::router {

std::string RouterError::message() const {
    switch (kind_) {
        case Kind::PortsOccupied: return "ports 80/443 occupied";
        case Kind::ReloadFailed: return "nginx reload failed: " + text_;
        case Kind::StartFailed: return "the front proxy could not start: " + text_;
        case Kind::NeedsPermission: return "binding ports 80/443 needs permission the bundled nginx does not have";
        case Kind::ConfigGeneration: return "config generation failed: " + text_;
        case Kind::Io: return "io: " + text_;
    }
    // Reached only if kind_ holds no listed enumerator; the bare payload is returned then.
    return text_;
}

AppError to_app_error(const RouterError& error) { return AppError::service(error.message()); }

}  // namespace fennox::router
