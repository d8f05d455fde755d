#pragma once
// A fennox run's state below one test folder: the folders, the database and the front proxy's nginx
// (Debian's, placed in the runtime cache). The tests and access_tool build it the same way.
#include <filesystem>

#include "app/global_config.hpp"
#include "app/paths.hpp"
#include "ca/local_ca.hpp"
#include "store/store.hpp"

namespace fennox::access::test {

// data root/data/fennox, config root/config/fennox, cache root/cache/fennox.
Paths paths_below(const std::filesystem::path& root);

// The store of those folders; aborts the test program when it cannot be opened.
Store open_store(const Paths& paths);

// The certificate authority of the folders, made when it does not exist yet; aborts the test program
// when it cannot be.
ca::LocalCa open_ca(const Paths& paths);

// The front proxy's nginx of the default settings, for the folders.
std::filesystem::path nginx_of(const Paths& paths, const GlobalConfig& config);

}  // namespace fennox::access::test
