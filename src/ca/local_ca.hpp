#pragma once
// The development certificate authority that the application holds for the whole run.
#include <expected>
#include <string>
#include <string_view>

#include "ca/ca_error.hpp"
#include "ca/openssl_ptr.hpp"

namespace fennox::ca {

// What signing with the authority takes: its certificate as stored, whose subject and key
// identifier every issued certificate names (even where they differ from what a new authority would
// get), and its key pair.
struct CaIssuer {
    X509Ptr certificate;
    PkeyPtr key;
};

class LocalCa {
public:
    // An authority from the PEM texts of its certificate and private key; Gen when either does not
    // parse. Neither the validity period nor the match of key and certificate is tested.
    static std::expected<LocalCa, CaError> from_pem(std::string cert_pem, std::string_view key_pem);

    // The certificate's PEM text as read from rootCA.pem or as just written there.
    const std::string& cert_pem() const { return cert_pem_; }
    const CaIssuer& issuer() const { return issuer_; }

private:
    LocalCa(std::string cert_pem, CaIssuer issuer) : cert_pem_(std::move(cert_pem)), issuer_(std::move(issuer)) {}
    std::string cert_pem_;
    CaIssuer issuer_;
};

}  // namespace fennox::ca
