/*
 * Reduces PEM text to one parsed certificate, checks its subject, its own signature and its
 * authority flag, then returns it re-encoded with its fingerprint. read_dev_ca_certificate calls
 * the helpers in that order and stops at the first failed check with a message. Smart pointers own
 * the BIO and X509 objects, while buffers that OpenSSL allocates are copied into strings and freed
 * by hand. PEM reading, DER parsing and signature checking each clear OpenSSL's error queue, so
 * their failures are not mistaken for a later call's.
 */
#include "helper/ca_certificate.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <vector>

#include "helper/text.hpp"

namespace fennox::helper {
namespace {

using Failure = std::unexpected<std::string>;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct PemBlock {
    std::string name;
    std::string data;
};

// Every PEM block of the text, in order; text outside the blocks is ignored.
std::vector<PemBlock> pem_blocks(std::string_view text) {
    std::vector<PemBlock> blocks;
    BioPtr bio{BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))};
    while (bio) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
        // The DER bytes may contain zeros, so they are copied by length, not as a C string.
        blocks.push_back(PemBlock{name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    // Running out of blocks also counts as an error in OpenSSL, so even a good read leaves an
    // entry to clear.
    ERR_clear_error();
    return blocks;
}

// Nullopt when the entry is absent, of another type or not convertible. Converting to UTF-8 makes
// the same text compare equal whichever ASN.1 string type holds it.
std::optional<std::string> entry_text(X509_NAME* name, int index, int nid) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    if (entry == nullptr || OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != nid) return std::nullopt;
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (len < 0) return std::nullopt;
    std::string value(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
    OPENSSL_free(utf8);
    return value;
}

bool has_dev_ca_subject(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    // The count of exactly 2 refuses a subject with further entries, and a nullopt from entry_text
    // equals no name, so it fails the comparison.
    return X509_NAME_entry_count(subject) == 2 && entry_text(subject, 0, NID_commonName) == dev_ca_common_name &&
           entry_text(subject, 1, NID_organizationName) == dev_ca_organization;
}

// Equal issuer and subject names alone prove nothing, since anyone can write them; the signature
// must also verify with the certificate's own key. X509_verify can answer 0 or a negative number
// on failure, hence the test for 1.
bool is_self_signed(X509* cert) {
    if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) != 0) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert);
    const bool ok = key != nullptr && X509_verify(cert, key) == 1;
    ERR_clear_error();
    return ok;
}

std::optional<std::string> thumbprint_of(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha1(), md, &len) != 1) return std::nullopt;
    return text::hex_upper(md, len);
}

std::optional<std::string> pem_of(X509* cert) {
    BioPtr bio{BIO_new(BIO_s_mem())};
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::nullopt;
    char* data = nullptr;
    // The data pointer leads into the BIO's own buffer, so the text is copied out before the BIO
    // is freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

std::expected<DevCaCertificate, std::string> read_dev_ca_certificate(std::string_view pem_text, std::string_view label) {
    const std::string l(label);
    const auto blocks = pem_blocks(pem_text);
    if (blocks.empty()) return Failure(l + " does not hold a PEM certificate");
    // A certificate followed by its private key makes two blocks and is refused here.
    if (blocks.size() != 1 || blocks.front().name != "CERTIFICATE") {
        return Failure(l + " must hold exactly one certificate and nothing else");
    }
    // d2i_X509 moves the pointer it is given, so it gets this local one; the block keeps owning
    // the bytes.
    const auto* der = reinterpret_cast<const unsigned char*>(blocks.front().data.data());
    X509Ptr cert{d2i_X509(nullptr, &der, static_cast<long>(blocks.front().data.size()))};
    ERR_clear_error();
    if (!cert) return Failure(l + " does not hold a PEM certificate");

    if (!has_dev_ca_subject(cert.get())) return Failure(l + " is not the Fennox development CA certificate");
    if (!is_self_signed(cert.get())) return Failure(l + " is not a self-signed certificate");
    // OpenSSL sets this flag from the basic constraints extension, so being self-signed is not
    // enough.
    if ((X509_get_extension_flags(cert.get()) & EXFLAG_CA) == 0) return Failure(l + " is not a certificate authority");

    auto thumbprint = thumbprint_of(cert.get());
    auto pem = pem_of(cert.get());
    if (!thumbprint || !pem) return Failure(l + " does not hold a PEM certificate");
    return DevCaCertificate{std::move(*pem), std::move(*thumbprint)};
}

}  // namespace fennox::helper
