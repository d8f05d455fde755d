/*
 * Maps the authority's folder and a domain to the certificate and key files; a site's two files
 * share one folder, chosen in a single place.
 */
#include "ca/ca_paths.hpp"

#include "app/names.hpp"

namespace fennox::ca {

namespace fs = std::filesystem;

namespace {

// Host names never hold '_', so this folder can belong to no domain.
constexpr std::string_view kNoDomainFolder = "_invalid-domain";

// For a.local the folder is sites/a.local. Rejected domains all share one folder, so their paths
// cannot be told apart.
fs::path site_dir(const fs::path& ca_dir, std::string_view domain) {
    std::string_view folder = names::check_recorded_domain(domain) ? domain : kNoDomainFolder;
    return ca_dir / "sites" / folder;
}

}  // namespace

fs::path root_cert_path(const fs::path& ca_dir) { return ca_dir / "rootCA.pem"; }
fs::path root_key_path(const fs::path& ca_dir) { return ca_dir / "rootCA-key.pem"; }

fs::path site_cert_path(const fs::path& ca_dir, std::string_view domain) { return site_dir(ca_dir, domain) / "cert.pem"; }
fs::path site_key_path(const fs::path& ca_dir, std::string_view domain) { return site_dir(ca_dir, domain) / "key.pem"; }

}  // namespace fennox::ca
