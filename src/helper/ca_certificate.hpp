#pragma once

#include <expected>
#include <string>
#include <string_view>

// The one certificate the helper puts into the trust store: fennox's own development CA.
namespace fennox::helper {

inline constexpr std::string_view dev_ca_common_name = "Fennox Development CA";
inline constexpr std::string_view dev_ca_organization = "Fennox";

struct DevCaCertificate {
    std::string pem;         // the certificate alone, re-encoded
    std::string thumbprint;  // SHA-1 of the DER form, 40 upper-case hex digits
};

// Accepts PEM text holding exactly one certificate and nothing else, whose subject is the development CA's
// (common name, then organisation), which is self-signed and a certificate authority.
// Errors are reply messages that begin with `label`.
std::expected<DevCaCertificate, std::string> read_dev_ca_certificate(std::string_view pem_text, std::string_view label);

}  // namespace fennox::helper
