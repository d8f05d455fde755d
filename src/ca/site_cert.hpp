#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ca/ca_error.hpp"
#include "ca/local_ca.hpp"
#include "ca/pem.hpp"

namespace fennox::ca {

// A site's certificate and private key as PEM text: `cert_pem`, `key_pem`.
using SiteCertPem = PemPair;

// Makes a new key pair and a server certificate for `domain` (names: the domain, then "*.{domain}"),
// signed by `ca`, and writes them to site_cert_path / site_key_path, replacing older files; the
// folders are created when missing. Every call makes a new key.
//
// A domain that is not plain ASCII gives Gen "invalid DNS name"; one that is not a host name by the
// name rule gives Gen with that rule's text. Either way nothing is written. A write failure is Io;
// the certificate file then never stands beside a key of another generation (see write_cert_and_key).
std::expected<SiteCertPem, CaError> issue_site_cert(const LocalCa& ca, const std::filesystem::path& ca_dir,
                                                    std::string_view domain);

// Whether the site's certificate file (site_cert_path) was signed by `ca`: false when it was signed
// by another authority (one made before the current one, when a file of the pair went missing);
// none when there is no such file or it holds no readable certificate.
std::optional<bool> site_cert_signed_by(const LocalCa& ca, const std::filesystem::path& ca_dir, std::string_view domain);

}  // namespace fennox::ca
