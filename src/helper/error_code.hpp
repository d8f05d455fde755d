#pragma once

#include <string_view>

namespace fennox::helper {

// The error kinds of a reply. The order is part of the contract: it indexes the exit-status table.
enum class HelperErrorCode {
    InvalidArgument,
    NotElevated,
    HostsIo,
    CertutilFailed,
    PortBindFailed,
    Unsupported,
};

// The code as written in a reply ("invalid_argument", ...).
std::string_view serialize(HelperErrorCode code);

// The variant's own name ("InvalidArgument", ...), as the caller of the helper shows it.
std::string_view variant_name(HelperErrorCode code);

// Exit status of a reply with this code: 2, 3, 4, 5, 7, 6 in variant order.
int exit_code(HelperErrorCode code);

}  // namespace fennox::helper
