#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/ca_certificate.hpp"
#include "helper/elevation.hpp"
#include "helper/response.hpp"
#include "helper/tool_env.hpp"

// The machine trust store: certificate files in a folder plus the command that rebuilds the system bundle.
namespace fennox::helper {

inline constexpr std::string_view system_trust_dir = "/usr/local/share/ca-certificates";
inline constexpr std::string_view system_trust_update = "/usr/sbin/update-ca-certificates";

struct TrustStore {
    std::filesystem::path dir;
    std::filesystem::path update_program;  // run without arguments after every change
    std::optional<std::vector<std::string>> tool_env;
};

// The system store. A run that is not elevated may point it elsewhere with FENNOX_TRUST_DIR and
// FENNOX_TRUST_UPDATE_CMD (the path of an executable), which tests use.
TrustStore trust_store_for(const Elevation& elevation, const EnvLookup& env);

// The file the helper installs a CA as: a fixed prefix, the thumbprint, ".crt".
std::string trust_file_name(std::string_view thumbprint);

// Writes the certificate as its own file and rebuilds the bundle. Errors carry CertutilFailed.
HelperResponse install_ca(const TrustStore& store, const DevCaCertificate& cert);

// Removes the file installed for the thumbprint (upper case), only when it holds the development CA with that
// thumbprint, and rebuilds the bundle. Nothing installed for it: ok, not changed.
HelperResponse uninstall_ca(const TrustStore& store, std::string_view thumbprint);

}  // namespace fennox::helper
