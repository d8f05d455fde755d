#include "ca/ensure_ca.hpp"

#include "ca/ca_paths.hpp"
#include "ca/cert_builder.hpp"
#include "ca/cert_files.hpp"
#include "ca/key_acl.hpp"
#include "ca/pem.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"

namespace fennox::ca {

namespace fs = std::filesystem;

namespace {

// Both files exist (the file system reports them, following links).
bool authority_present(const fs::path& ca_dir) {
    std::error_code ec;
    return fs::exists(root_cert_path(ca_dir), ec) && fs::exists(root_key_path(ca_dir), ec);
}

std::expected<LocalCa, CaError> load(const fs::path& ca_dir) {
    const fs::path cert_path = root_cert_path(ca_dir);
    const fs::path key_path = root_key_path(ca_dir);
    auto cert_pem = platform::read_file(cert_path);
    if (!cert_pem) return std::unexpected(CaError::io(cert_path, cert_pem.error()));
    auto key_pem = platform::read_file(key_path);
    if (!key_pem) return std::unexpected(CaError::io(key_path, key_pem.error()));
    return LocalCa::from_pem(std::move(*cert_pem), *key_pem);
}

std::expected<LocalCa, CaError> create(const fs::path& ca_dir) {
    auto key = generate_key();
    if (!key) return std::unexpected(key.error());
    auto cert = make_authority_cert(key->get());
    if (!cert) return std::unexpected(cert.error());
    auto pem = to_pem(cert->get(), key->get());
    if (!pem) return std::unexpected(pem.error());

    const fs::path key_path = root_key_path(ca_dir);
    if (auto written = write_cert_and_key(root_cert_path(ca_dir), pem->cert_pem, key_path, pem->key_pem); !written) {
        return std::unexpected(written.error());
    }
    restrict_key_acl(key_path);
    return LocalCa::from_pem(std::move(pem->cert_pem), pem->key_pem);
}

}  // namespace

std::expected<LocalCa, CaError> ensure_ca(const fs::path& ca_dir) {
    if (authority_present(ca_dir)) return load(ca_dir);

    if (auto made = make_private_dir(ca_dir); !made) return std::unexpected(made.error());
    const fs::path lock_path = ca_dir / "rootCA.lock";
    auto lock = platform::FileLock::exclusive(lock_path);
    if (!lock) return std::unexpected(CaError::io(lock_path, lock.error()));
    // Another process may have made the authority while this one waited for the lock.
    if (authority_present(ca_dir)) return load(ca_dir);
    return create(ca_dir);
}

}  // namespace fennox::ca
