#include "ops/run_error.hpp"

namespace fennox::ops {

namespace {

RunError with_cause(std::string message, std::optional<std::string> cause) {
    RunError error{std::move(message), {}, false};
    if (cause) error.causes.push_back(std::move(*cause));
    return error;
}

}  // namespace

// The message holds the reader's or the system's text already; it is not repeated as a cause.
RunError RunError::from(const ConfigError& error) { return with_cause(error.message(), std::nullopt); }
RunError RunError::from(const StoreError& error) { return with_cause(error.message(), error.cause()); }

}  // namespace fennox::ops
