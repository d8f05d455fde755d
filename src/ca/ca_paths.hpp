#pragma once
// The files of the certificate authority below its folder (data folder `ca`). These functions only
// build paths; they never touch the disk and never fail.
#include <filesystem>
#include <string_view>

namespace fennox::ca {

// The authority's certificate and private key.
std::filesystem::path root_cert_path(const std::filesystem::path& ca_dir);
std::filesystem::path root_key_path(const std::filesystem::path& ca_dir);

// A site's certificate and key: `sites`, a folder named after the domain, `cert.pem` / `key.pem`.
// A domain that is not a valid host name gets no certificate, so it never names a folder: every
// such text maps to one reserved folder name that no host name can take, and no domain can steer
// the path out of `sites`.
std::filesystem::path site_cert_path(const std::filesystem::path& ca_dir, std::string_view domain);
std::filesystem::path site_key_path(const std::filesystem::path& ca_dir, std::string_view domain);

}  // namespace fennox::ca
