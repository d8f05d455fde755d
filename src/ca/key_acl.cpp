#include "ca/key_acl.hpp"

namespace fennox::ca {

void restrict_key_acl(const std::filesystem::path& key_file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}

}  // namespace fennox::ca
