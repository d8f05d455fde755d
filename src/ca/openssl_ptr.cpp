#include "ca/openssl_ptr.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace fennox::ca {

void OpensslFree::operator()(X509* p) const { X509_free(p); }
void OpensslFree::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void OpensslFree::operator()(BIO* p) const { BIO_free_all(p); }
void OpensslFree::operator()(BIGNUM* p) const { BN_free(p); }
void OpensslFree::operator()(ASN1_OCTET_STRING* p) const { ASN1_OCTET_STRING_free(p); }

}  // namespace fennox::ca
