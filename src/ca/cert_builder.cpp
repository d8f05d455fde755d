#include "ca/cert_builder.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "app/names.hpp"

namespace fennox::ca {

namespace {

constexpr std::time_t kNotBefore = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr std::time_t kNotAfter = 2019686400;   // 2034-01-01 00:00:00 UTC
constexpr const char* kSiteSubject = "Fennox local development site";

struct ExtensionFree {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionFree>;

std::unexpected<CaError> failed(std::string_view what) { return std::unexpected(CaError::from_generation(what)); }

// A new version 3 certificate for `key` with a random serial number and the fixed validity.
std::expected<X509Ptr, CaError> new_certificate(EVP_PKEY* key) {
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return failed("creating the certificate");

    // 16 random bytes, the top bit cleared so the number is positive and the next one set so it is
    // never zero and always 16 bytes long.
    std::array<unsigned char, 16> serial{};
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) return failed("drawing a serial number");
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);
    BignumPtr number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        return failed("setting the serial number");
    }

    // ASN1_TIME_set writes UTCTime for these years, as certificates before 2050 must.
    if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), kNotBefore) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(cert.get()), kNotAfter) == nullptr) {
        return failed("setting the validity");
    }
    if (X509_set_pubkey(cert.get(), key) != 1) return failed("setting the public key");
    return cert;
}

bool add_name_entry(X509_NAME* name, int nid, const char* value) {
    return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                      -1, 0) == 1;
}

// Adds an extension given in OpenSSL's fixed configuration syntax (never built from outside text).
bool add_conf_extension(X509* cert, int nid, const char* value, X509* issuer = nullptr) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// The identifier of a certificate's key: its subject key identifier when it has one, else the
// SHA-1 of its public key (the usual way such identifiers are made).
OctetStringPtr key_identifier(X509* cert) {
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert)) return OctetStringPtr(ASN1_OCTET_STRING_dup(ski));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_pubkey_digest(cert, EVP_sha1(), digest, &len) != 1) return nullptr;
    OctetStringPtr id(ASN1_OCTET_STRING_new());
    if (!id || ASN1_OCTET_STRING_set(id.get(), digest, static_cast<int>(len)) != 1) return nullptr;
    return id;
}

bool add_subject_key_id(X509* cert) {
    OctetStringPtr id = key_identifier(cert);
    return id && X509_add1_ext_i2d(cert, NID_subject_key_identifier, id.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

bool add_authority_key_id(X509* cert, X509* issuer) {
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    if (!akid) return false;
    akid->keyid = key_identifier(issuer).release();
    bool ok = akid->keyid && X509_add1_ext_i2d(cert, NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT) == 1;
    AUTHORITY_KEYID_free(akid);
    return ok;
}

// Subject alternative names made from the names themselves, never through a configuration string
// where a ',' or ':' in a name would mean something.
bool add_dns_names(X509* cert, const std::array<std::string, 2>& dns_names) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    if (!names) return false;
    bool ok = true;
    for (const std::string& dns : dns_names) {
        GENERAL_NAME* entry = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        ok = entry && text && ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) == 1;
        if (!ok) {
            GENERAL_NAME_free(entry);
            ASN1_IA5STRING_free(text);
            break;
        }
        GENERAL_NAME_set0_value(entry, GEN_DNS, text);
        if (sk_GENERAL_NAME_push(names, entry) == 0) {
            GENERAL_NAME_free(entry);
            ok = false;
            break;
        }
    }
    ok = ok && X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(names);
    return ok;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The two names a site certificate carries, once both have passed the checks.
std::expected<std::array<std::string, 2>, CaError> site_dns_names(std::string_view domain) {
    std::array<std::string, 2> dns{std::string(domain), "*." + std::string(domain)};
    if (!is_ascii(dns[0])) return std::unexpected(CaError::gen("invalid DNS name"));
    if (!is_ascii(dns[1])) return std::unexpected(CaError::gen("invalid wildcard DNS name"));
    // The domain also names the certificate's folder, so it must be a plain host name.
    if (auto ok = names::check_recorded_domain(domain); !ok) return std::unexpected(CaError::gen(ok.error()));
    return dns;
}

bool sign(X509* cert, EVP_PKEY* key) { return X509_sign(cert, key, EVP_sha256()) > 0; }

}  // namespace

std::expected<PkeyPtr, CaError> generate_key() {
    ERR_clear_error();
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return failed("generating an ECDSA P-256 key");
    return key;
}

std::expected<X509Ptr, CaError> make_authority_cert(EVP_PKEY* key) {
    ERR_clear_error();
    auto cert = new_certificate(key);
    if (!cert) return cert;
    X509* x = cert->get();
    X509_NAME* subject = X509_get_subject_name(x);
    if (!add_name_entry(subject, NID_commonName, "Fennox Development CA") ||
        !add_name_entry(subject, NID_organizationName, "Fennox") || X509_set_issuer_name(x, subject) != 1) {
        return failed("setting the authority's name");
    }
    if (!add_conf_extension(x, NID_basic_constraints, "critical,CA:TRUE") ||
        !add_conf_extension(x, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature") ||
        !add_subject_key_id(x)) {
        return failed("adding the authority's extensions");
    }
    if (!sign(x, key)) return failed("signing the authority certificate");
    return cert;
}

std::expected<X509Ptr, CaError> make_site_cert(EVP_PKEY* site_key, const CaIssuer& issuer, std::string_view domain) {
    auto dns = site_dns_names(domain);
    if (!dns) return std::unexpected(dns.error());
    ERR_clear_error();
    auto cert = new_certificate(site_key);
    if (!cert) return cert;
    X509* x = cert->get();
    X509* ca = issuer.certificate.get();
    if (!add_name_entry(X509_get_subject_name(x), NID_commonName, kSiteSubject) ||
        X509_set_issuer_name(x, X509_get_subject_name(ca)) != 1) {
        return failed("setting the certificate's names");
    }
    if (!add_dns_names(x, *dns) || !add_conf_extension(x, NID_basic_constraints, "critical,CA:FALSE", ca) ||
        !add_conf_extension(x, NID_ext_key_usage, "serverAuth", ca) || !add_subject_key_id(x) ||
        !add_authority_key_id(x, ca)) {
        return failed("adding the certificate's extensions");
    }
    if (!sign(x, issuer.key.get())) return failed("signing the site certificate");
    return cert;
}

}  // namespace fennox::ca
