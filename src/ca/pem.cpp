#include "ca/pem.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace fennox::ca {

namespace {

// Our keys carry no passphrase; answering "none" keeps OpenSSL from prompting on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

template <typename Write>
std::expected<std::string, CaError> write_pem(Write write, std::string_view what) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) return std::unexpected(CaError::from_generation(what));
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

template <typename Ptr, typename Read>
std::expected<Ptr, CaError> read_pem(std::string_view pem, Read read, std::string_view what) {
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Ptr value(bio ? read(bio.get()) : nullptr);
    if (!value) return std::unexpected(CaError::from_generation(what));
    return value;
}

}  // namespace

std::expected<PemPair, CaError> to_pem(X509* cert, EVP_PKEY* key) {
    auto cert_pem = write_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); }, "encoding the certificate");
    if (!cert_pem) return std::unexpected(cert_pem.error());
    // PEM_write_bio_PrivateKey writes PKCS #8 ("BEGIN PRIVATE KEY"), unencrypted without a cipher.
    auto key_pem = write_pem(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); },
        "encoding the private key");
    if (!key_pem) return std::unexpected(key_pem.error());
    return PemPair{std::move(*cert_pem), std::move(*key_pem)};
}

std::expected<X509Ptr, CaError> cert_from_pem(std::string_view pem, std::string_view source) {
    return read_pem<X509Ptr>(pem, [](BIO* bio) { return PEM_read_bio_X509(bio, nullptr, no_passphrase, nullptr); },
                             fmt::format("{} holds no readable certificate", source));
}

std::expected<PkeyPtr, CaError> key_from_pem(std::string_view pem, std::string_view source) {
    return read_pem<PkeyPtr>(pem,
                             [](BIO* bio) { return PEM_read_bio_PrivateKey(bio, nullptr, no_passphrase, nullptr); },
                             fmt::format("{} holds no readable private key", source));
}

}  // namespace fennox::ca
