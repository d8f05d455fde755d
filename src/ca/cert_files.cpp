#include "ca/cert_files.hpp"

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"

namespace fennox::ca {

namespace fs = std::filesystem;

std::expected<void, CaError> make_private_dir(const fs::path& dir) {
    if (int err = platform::make_dir_tree(dir, 0700); err != 0) return std::unexpected(CaError::io(dir, err));
    return {};
}

std::expected<void, CaError> write_cert_and_key(const fs::path& cert_path, std::string_view cert_pem,
                                                const fs::path& key_path, std::string_view key_pem) {
    auto key = platform::StagedFile::write(key_path, key_pem, 0600);
    if (!key) return std::unexpected(CaError::io(key_path, key.error()));
    auto cert = platform::StagedFile::write(cert_path, cert_pem, 0644);
    if (!cert) return std::unexpected(CaError::io(cert_path, cert.error()));

    std::error_code ec;
    fs::remove(cert_path, ec);
    if (ec) return std::unexpected(CaError::io(cert_path, ec.value()));
    if (int err = key->commit(); err != 0) return std::unexpected(CaError::io(key_path, err));
    // The key's rename reaches the disk before the certificate's, so no crash can keep the new
    // certificate and lose the new key.
    const fs::path key_dir = key_path.parent_path();
    if (int err = platform::sync_dir(key_dir); err != 0) return std::unexpected(CaError::io(key_dir, err));
    if (int err = cert->commit(); err != 0) return std::unexpected(CaError::io(cert_path, err));
    const fs::path cert_dir = cert_path.parent_path();
    if (int err = platform::sync_dir(cert_dir); err != 0) return std::unexpected(CaError::io(cert_dir, err));
    return {};
}

}  // namespace fennox::ca
