/*
 * Creates service errors through one factory per kind and composes their display text on demand.
 * The stored detail holds no prefix; message() adds it according to the kind.
 */
#include "services/services_error.hpp"

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace fennox::services {

std::string_view service_kind_name(ServiceKind kind) {
    switch (kind) {
        case ServiceKind::MariaDb: return "MariaDb";
        case ServiceKind::PhpCgi: return "PhpCgi";
        case ServiceKind::Nginx: return "Nginx";
    }
    // Reached only for a value outside the named kinds; the function must still return something.
    return "MariaDb";
}

// Io has no service, so the kind here is a filler that message() ignores; equality still compares
// it, so it must stay constant.
ServicesError ServicesError::io(std::string detail) { return {Kind::Io, ServiceKind::MariaDb, std::move(detail)}; }

ServicesError ServicesError::io(std::string_view what, const std::filesystem::path& path, int errnum) {
    return io(fmt::format("{} {}: {}", what, path.string(), platform::os_error_text(errnum)));
}

ServicesError ServicesError::provisioning(ServiceKind kind, std::string message) {
    return {Kind::Provisioning, kind, std::move(message)};
}

ServicesError ServicesError::unhealthy(ServiceKind kind) { return {Kind::Unhealthy, kind, {}}; }

ServicesError ServicesError::other(std::string text) { return {Kind::Other, ServiceKind::MariaDb, std::move(text)}; }

std::string ServicesError::message() const {
    switch (kind_) {
        case Kind::Io: return "io: " + detail_;
        case Kind::Provisioning: return fmt::format("provisioning failed for {}: {}", service_kind_name(service_), detail_);
        case Kind::Unhealthy: return fmt::format("{} did not become healthy", service_kind_name(service_));
        case Kind::Other: return detail_;
    }
    return detail_;
}

// Only the composed text crosses over; the error kind and service cannot be read back from it as
// fields.
AppError to_app_error(const ServicesError& error) { return AppError::service(error.message()); }

}  // namespace fennox::services
