/*
 * Maps an error kind to its three outward forms: the text in a reply, the variant's name and the
 * exit status. Each switch lists the enumerators without a default, so a compiler that warns about
 * unhandled cases points at all three when a kind is added. A value outside the enumerators gets
 * the answers of InvalidArgument.
 */
#include "helper/error_code.hpp"

namespace fennox::helper {

std::string_view serialize(HelperErrorCode code) {
    switch (code) {
        case HelperErrorCode::InvalidArgument: return "invalid_argument";
        case HelperErrorCode::NotElevated: return "not_elevated";
        case HelperErrorCode::HostsIo: return "hosts_io";
        case HelperErrorCode::CertutilFailed: return "certutil_failed";
        case HelperErrorCode::PortBindFailed: return "port_bind_failed";
        case HelperErrorCode::Unsupported: return "unsupported";
    }
    return "invalid_argument";
}

std::string_view variant_name(HelperErrorCode code) {
    switch (code) {
        case HelperErrorCode::InvalidArgument: return "InvalidArgument";
        case HelperErrorCode::NotElevated: return "NotElevated";
        case HelperErrorCode::HostsIo: return "HostsIo";
        case HelperErrorCode::CertutilFailed: return "CertutilFailed";
        case HelperErrorCode::PortBindFailed: return "PortBindFailed";
        case HelperErrorCode::Unsupported: return "Unsupported";
    }
    return "InvalidArgument";
}

int exit_code(HelperErrorCode code) {
    switch (code) {
        case HelperErrorCode::InvalidArgument: return 2;
        case HelperErrorCode::NotElevated: return 3;
        case HelperErrorCode::HostsIo: return 4;
        case HelperErrorCode::CertutilFailed: return 5;
        // The status cannot be computed as position plus 2: PortBindFailed, at position 4, would
        // get 6, which belongs to Unsupported.
        case HelperErrorCode::PortBindFailed: return 7;
        case HelperErrorCode::Unsupported: return 6;
    }
    return 2;
}

}  // namespace fennox::helper
