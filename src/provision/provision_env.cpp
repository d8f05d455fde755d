/*
 * Setters callable only on an rvalue: each changes the environment in place and moves it out, so
 * calls chain on a temporary, while a named object needs std::move and is left moved-from.
 */
#include "provision/provision_env.hpp"

namespace fennox::provision {

ProvisionEnv ProvisionEnv::with_php_ini(std::filesystem::path ini) && {
    php_ini = std::move(ini);
    return std::move(*this);
}

ProvisionEnv ProvisionEnv::with_library_path(std::string path) && {
    library_path = std::move(path);
    return std::move(*this);
}

ProvisionEnv ProvisionEnv::with_php(std::string version, std::optional<std::filesystem::path> archive) && {
    php_version = std::move(version);
    wordpress_archive = std::move(archive);
    return std::move(*this);
}

}  // namespace fennox::provision
