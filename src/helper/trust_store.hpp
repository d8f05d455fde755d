#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/ca_certificate.hpp"
#include "helper/response.hpp"
#include "helper/tool_env.hpp"

// The machine trust store: certificate files in a folder plus the command that rebuilds the system bundle.
namespace fennox::helper {

inline constexpr std::string_view system_trust_dir = "/usr/local/share/ca-certificates";
inline constexpr std::string_view system_trust_update = "/usr/sbin/update-ca-certificates";

struct TrustStore {
    std::filesystem::path dir;
    // Run after every change: without arguments after an install; with "--fresh" after a removal, so that the
    // links and the bundle are rebuilt from what is left and the store's hooks hear of the whole set again.
    std::filesystem::path update_program;
    std::optional<std::vector<std::string>> tool_env;
};

inline constexpr std::string_view fresh_rebuild_flag = "--fresh";

// The system store. Nothing in the environment moves it: a process with root rights runs no program and writes
// no folder that its caller named. Tests build a store of their own through this type.
TrustStore system_trust_store(std::optional<std::vector<std::string>> tool_env);

// The file the helper installs a CA as: a fixed prefix, the thumbprint, ".crt".
std::string trust_file_name(std::string_view thumbprint);

// Writes the certificate as its own file and rebuilds the bundle. Errors carry CertutilFailed.
HelperResponse install_ca(const TrustStore& store, const DevCaCertificate& cert);

// Removes the file installed for the thumbprint (upper case), only when it holds the development CA with that
// thumbprint, and rebuilds the bundle. Nothing installed for it: ok, not changed.
HelperResponse uninstall_ca(const TrustStore& store, std::string_view thumbprint);

}  // namespace fennox::helper
