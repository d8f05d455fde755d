#pragma once
// Owning handles for the OpenSSL objects the certificate authority keeps and builds.
#include <memory>
#include <openssl/types.h>

namespace fennox::ca {

struct OpensslFree {
    void operator()(X509* p) const;
    void operator()(EVP_PKEY* p) const;
    void operator()(BIO* p) const;
    void operator()(BIGNUM* p) const;
    void operator()(ASN1_OCTET_STRING* p) const;
};

using X509Ptr = std::unique_ptr<X509, OpensslFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpensslFree>;
using BioPtr = std::unique_ptr<BIO, OpensslFree>;
using BignumPtr = std::unique_ptr<BIGNUM, OpensslFree>;
using OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, OpensslFree>;

}  // namespace fennox::ca
