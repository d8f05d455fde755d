/*
 * Renders a StoreError as a message, a searched port range or an underlying cause, and converts it
 * to the AppError that callers report.
 */
#include "store/store_error.hpp"

#include <fmt/format.h>

namespace fennox {

std::string StoreError::message() const {
    switch (kind_) {
        case Kind::Sqlite: return "sqlite error: " + text_;
        case Kind::Io: return "io error: " + text_;
        // The range is always present for this kind, so the empty fallback is not reached.
        case Kind::NoFreePort: return "no free port found in range " + searched_range().value_or("");
        case Kind::Other: return text_;
        case Kind::DatabaseFile: return text_;
    }
    return text_;
}

std::optional<std::string> StoreError::searched_range() const {
    if (kind_ != Kind::NoFreePort) return std::nullopt;
    return fmt::format("{}..={}", start_, last_);
}

std::optional<std::string> StoreError::cause() const {
    // Errors built by io_on keep the system's text apart from the path; those built by io hold it
    // in text_, which the next line returns.
    if (kind_ == Kind::Io && cause_) return cause_;
    if (kind_ == Kind::Sqlite || kind_ == Kind::Io) return text_;
    if (kind_ == Kind::DatabaseFile) return cause_;
    return std::nullopt;
}

AppError store::to_app_error(const StoreError& e) { return AppError::internal(e.message()); }

AppError store::port_search_to_app_error(const StoreError& e) {
    if (auto range = e.searched_range()) return AppError::port_busy(std::move(*range));
    return to_app_error(e);
}

}  // namespace fennox
