#pragma once
// The error of the site services. Callers keep only its display text (message()).
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_error.hpp"

namespace fennox::services {

// The kind of service that the Provisioning and Unhealthy errors name.
enum class ServiceKind { MariaDb, PhpCgi, Nginx };

// "MariaDb", "PhpCgi", "Nginx".
std::string_view service_kind_name(ServiceKind kind);

class ServicesError {
public:
    enum class Kind {
        Io,            // "io: {}"
        Provisioning,  // "provisioning failed for {kind}: {message}"
        Unhealthy,     // "{kind} did not become healthy"
        Other,         // "{}"
    };

    // `detail` is the text after "io: ".
    static ServicesError io(std::string detail);
    // An operating-system error on a path: "io: {what} {path}: {os error text}".
    static ServicesError io(std::string_view what, const std::filesystem::path& path, int errnum);
    static ServicesError provisioning(ServiceKind kind, std::string message);
    static ServicesError unhealthy(ServiceKind kind);
    static ServicesError other(std::string text);

    Kind kind() const { return kind_; }
    // The service kind of Provisioning and Unhealthy.
    ServiceKind service() const { return service_; }
    const std::string& detail() const { return detail_; }

    std::string message() const;

    friend bool operator==(const ServicesError&, const ServicesError&) = default;

private:
    ServicesError(Kind kind, ServiceKind service, std::string detail)
        : kind_(kind), service_(service), detail_(std::move(detail)) {}
    Kind kind_;
    ServiceKind service_;
    std::string detail_;
};

// AppError Service carrying the display text.
AppError to_app_error(const ServicesError& error);

}  // namespace fennox::services
