#pragma once
// The error that ends one run of fennox: a message and the chain of underlying causes, printed as
// "Error: {message}" and a "Caused by:" block. Start-up errors keep their own text and causes;
// operation errors (AppError) and the lock error keep only their text.
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "app/config_error.hpp"
#include "app/instance_lock.hpp"
#include "ca/ca_error.hpp"
#include "store/store_error.hpp"

namespace fennox::ops {

struct RunError {
    std::string message;
    std::vector<std::string> causes;
    // The operation stopped at a safe point because SIGINT or SIGTERM came.
    bool interrupted = false;

    static RunError plain(std::string message) { return {std::move(message), {}}; }
    static RunError from(const AppError& error) {
        return {error.message(), {}, error.kind() == AppError::Kind::Interrupted};
    }
    static RunError from(const LockError& error) { return plain(error.message()); }
    static RunError from(const ca::CaError& error) { return plain(error.message()); }
    static RunError from(const ConfigError& error);
    static RunError from(const StoreError& error);

    friend bool operator==(const RunError&, const RunError&) = default;
};

}  // namespace fennox::ops
