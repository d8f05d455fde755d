#include "ca/local_ca.hpp"

#include "ca/pem.hpp"

namespace fennox::ca {

std::expected<LocalCa, CaError> LocalCa::from_pem(std::string cert_pem, std::string_view key_pem) {
    auto key = key_from_pem(key_pem, "rootCA-key.pem");
    if (!key) return std::unexpected(key.error());
    auto cert = cert_from_pem(cert_pem, "rootCA.pem");
    if (!cert) return std::unexpected(cert.error());
    return LocalCa(std::move(cert_pem), CaIssuer{std::move(*cert), std::move(*key)});
}

}  // namespace fennox::ca
