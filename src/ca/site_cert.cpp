#include "ca/site_cert.hpp"

#include <openssl/x509.h>

#include "ca/ca_paths.hpp"
#include "ca/cert_builder.hpp"
#include "ca/cert_files.hpp"
#include "platform/dirs.hpp"
#include "platform/fd.hpp"

namespace fennox::ca {

namespace fs = std::filesystem;

std::expected<SiteCertPem, CaError> issue_site_cert(const LocalCa& ca, const fs::path& ca_dir, std::string_view domain) {
    auto key = generate_key();
    if (!key) return std::unexpected(key.error());
    // Refuses a domain that is not a plain host name before anything reaches the disk.
    auto cert = make_site_cert(key->get(), ca.issuer(), domain);
    if (!cert) return std::unexpected(cert.error());
    auto pem = to_pem(cert->get(), key->get());
    if (!pem) return std::unexpected(pem.error());

    const fs::path cert_path = site_cert_path(ca_dir, domain);
    const fs::path site_dir = cert_path.parent_path();
    if (auto made = make_private_dir(ca_dir); !made) return std::unexpected(made.error());
    if (int err = platform::make_dir_tree(site_dir, 0755); err != 0) return std::unexpected(CaError::io(site_dir, err));
    if (auto written = write_cert_and_key(cert_path, pem->cert_pem, site_key_path(ca_dir, domain), pem->key_pem); !written) {
        return std::unexpected(written.error());
    }
    return std::move(*pem);
}

std::optional<bool> site_cert_signed_by(const LocalCa& ca, const fs::path& ca_dir, std::string_view domain) {
    const fs::path cert_path = site_cert_path(ca_dir, domain);
    const auto pem = platform::read_file(cert_path);
    if (!pem) return std::nullopt;
    const auto cert = cert_from_pem(*pem, cert_path.string());
    if (!cert) return std::nullopt;
    EVP_PKEY* authority_key = X509_get0_pubkey(ca.issuer().certificate.get());
    return authority_key != nullptr && X509_verify(cert->get(), authority_key) == 1;
}

}  // namespace fennox::ca
