#pragma once
// Writing a certificate and its private key so that they stand on disk only as a pair.
#include <expected>
#include <filesystem>
#include <string_view>

#include "ca/ca_error.hpp"

namespace fennox::ca {

// Creates `dir` (mode 0700 when new) with its parents; Io on failure.
std::expected<void, CaError> make_private_dir(const std::filesystem::path& dir);

// Replaces the certificate file and its key file with new contents. Both are written and flushed
// under temporary names first (the key created 0600 from its first byte, the certificate ending
// 0644); then the old certificate is removed, the key moved into place and then the certificate.
// Whoever finds the certificate file therefore finds the key of the same generation beside it, also
// after a crash or failure at any step; an interrupted write leaves at worst a key without a
// certificate, which readers treat as no certificate. Io on failure, naming the file.
std::expected<void, CaError> write_cert_and_key(const std::filesystem::path& cert_path, std::string_view cert_pem,
                                                const std::filesystem::path& key_path, std::string_view key_pem);

}  // namespace fennox::ca
