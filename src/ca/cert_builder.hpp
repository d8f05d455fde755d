#pragma once
// The certificate generator: ECDSA P-256 keys and X.509 v3 certificates signed with ECDSA SHA-256,
// valid from 2024-01-01 to 2034-01-01 UTC (fixed dates, so every certificate of every run agrees).
#include <expected>
#include <string_view>

#include "ca/ca_error.hpp"
#include "ca/local_ca.hpp"
#include "ca/openssl_ptr.hpp"

namespace fennox::ca {

// A new ECDSA key pair on curve P-256.
std::expected<PkeyPtr, CaError> generate_key();

// The self-signed authority certificate for `key`: subject "Fennox Development CA" / "Fennox", a
// certificate authority without path-length limit, key usage certificate signing, CRL signing and
// digital signature, and a subject key identifier.
std::expected<X509Ptr, CaError> make_authority_cert(EVP_PKEY* key);

// A server certificate for `domain` and its wildcard, for `site_key`, signed by `issuer`. A domain
// that is not plain ASCII gives Gen "invalid DNS name"; one that is not a host name gives Gen with
// the name rule's text.
std::expected<X509Ptr, CaError> make_site_cert(EVP_PKEY* site_key, const CaIssuer& issuer, std::string_view domain);

}  // namespace fennox::ca
