/*
 * Builds the folders, store, certificate authority and nginx that a test runs on. Each opener ends
 * the process on failure, so callers get a ready object and check nothing.
 */
#include "world.hpp"

#include <cstdio>
#include <cstdlib>

#include "access/front_proxy.hpp"
#include "ca/ensure_ca.hpp"

namespace fs = std::filesystem;

namespace fennox::access::test {

Paths paths_below(const fs::path& root) {
    return Paths{root / "data" / "fennox", root / "config" / "fennox", root / "cache" / "fennox"};
}

Store open_store(const Paths& paths) {
    auto store = Store::open(paths.db_file());
    if (!store) {
        std::fprintf(stderr, "cannot open the store: %s\n", store.error().message().c_str());
        std::abort();
    }
    // The dereferenced result is an lvalue, so without the move this would ask for a copy.
    return std::move(*store);
}

ca::LocalCa open_ca(const Paths& paths) {
    auto authority = ca::ensure_ca(paths.ca_dir());
    if (!authority) {
        std::fprintf(stderr, "cannot make the certificate authority: %s\n", authority.error().message().c_str());
        std::abort();
    }
    return std::move(*authority);
}

fs::path nginx_of(const Paths& paths, const GlobalConfig& config) {
    auto nginx = front_proxy_nginx(paths, config);
    // Unlike the openers above, this stops without printing a reason.
    if (!nginx) std::abort();
    return *nginx;
}

}  // namespace fennox::access::test
