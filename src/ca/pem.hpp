#pragma once
// PEM text in and out: certificates as X.509, private keys as unencrypted PKCS #8.
#include <expected>
#include <string>
#include <string_view>

#include "ca/ca_error.hpp"
#include "ca/openssl_ptr.hpp"

namespace fennox::ca {

// A certificate and its private key as PEM text.
struct PemPair {
    std::string cert_pem;
    std::string key_pem;
};

std::expected<PemPair, CaError> to_pem(X509* cert, EVP_PKEY* key);

// The first certificate in `pem`; `source` names the text in the error ("rootCA.pem").
std::expected<X509Ptr, CaError> cert_from_pem(std::string_view pem, std::string_view source);
// The private key in `pem`. An encrypted key is refused, never asked a passphrase for.
std::expected<PkeyPtr, CaError> key_from_pem(std::string_view pem, std::string_view source);

}  // namespace fennox::ca
