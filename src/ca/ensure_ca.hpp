#pragma once
#include <expected>
#include <filesystem>

#include "ca/ca_error.hpp"
#include "ca/local_ca.hpp"

namespace fennox::ca {

// Loads the authority when rootCA.pem and rootCA-key.pem both exist in `ca_dir`, writing nothing;
// otherwise creates a new one (ECDSA P-256, self-signed) and writes both files, replacing a single
// file left there. The folder is created (0700) when missing.
//
// Creation happens under the lock file `rootCA.lock` in the folder, and whoever takes the lock
// looks again first, so processes that start together on an empty folder end with one authority.
// Loading takes no lock: the certificate file is always the last of the pair to appear.
//
// A file that cannot be read gives Io; one that does not parse gives Gen. Such files are never
// repaired or replaced.
std::expected<LocalCa, CaError> ensure_ca(const std::filesystem::path& ca_dir);

}  // namespace fennox::ca
