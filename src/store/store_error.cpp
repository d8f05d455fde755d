#include "store/store_error.hpp"

#include <fmt/format.h>

namespace fennox {

std::string StoreError::message() const {
    switch (kind_) {
        case Kind::Sqlite: return "sqlite error: " + text_;
        case Kind::Io: return "io error: " + text_;
        case Kind::NoFreePort: return fmt::format("no free port found in range {}..={}", start_, last_);
        case Kind::Other: return text_;
        case Kind::DatabaseFile: return text_;
    }
    return text_;
}

std::optional<std::string> StoreError::cause() const {
    if (kind_ == Kind::Io && cause_) return cause_;
    if (kind_ == Kind::Sqlite || kind_ == Kind::Io) return text_;
    if (kind_ == Kind::DatabaseFile) return cause_;
    return std::nullopt;
}

AppError store::to_app_error(const StoreError& e) { return AppError::internal(e.message()); }

}  // namespace fennox
