#include "app/app_error.hpp"

#include <fmt/format.h>

namespace fennox {

namespace {

struct KindInfo {
    const char* name;
    const char* prefix;
};

KindInfo info(AppError::Kind kind) {
    switch (kind) {
        case AppError::Kind::NotFound: return {"NotFound", "not found: "};
        // The text says what already exists; an area word before it would say it twice.
        case AppError::Kind::Conflict: return {"Conflict", ""};
        case AppError::Kind::Validation: return {"Validation", "validation: "};
        case AppError::Kind::PortBusy: return {"PortBusy", ""};
        case AppError::Kind::Runtime: return {"Runtime", "runtime: "};
        case AppError::Kind::Tls: return {"Tls", "tls: "};
        case AppError::Kind::Provision: return {"Provision", "provision: "};
        case AppError::Kind::Service: return {"Service", "service: "};
        case AppError::Kind::Internal: return {"Internal", "internal: "};
        case AppError::Kind::Interrupted: return {"Interrupted", "interrupted: "};
        case AppError::Kind::UserPath: return {"UserPath", ""};
    }
    return {"Internal", "internal: "};
}

}  // namespace

std::string AppError::message() const {
    if (kind_ == Kind::PortBusy) {
        // Callers and scripts know the text without a range; the range only follows it.
        if (text_.empty()) return "no free port available";
        return "no free port available in range " + text_;
    }
    return info(kind_).prefix + text_;
}

std::string AppError::debug() const {
    if (kind_ == Kind::PortBusy && text_.empty()) return "PortBusy";
    return fmt::format("{}({:?})", info(kind_).name, text_);
}

}  // namespace fennox
