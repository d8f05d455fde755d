#pragma once
#include <filesystem>

namespace fennox::ca {

// Narrows a private key file to its owner (mode 0600). Keys are created with that mode already;
// this is kept for files that came from elsewhere. Reports nothing: a file it cannot change keeps
// the access it has.
void restrict_key_acl(const std::filesystem::path& key_file);

}  // namespace fennox::ca
