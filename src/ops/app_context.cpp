#include "ops/app_context.hpp"

#include "app/names.hpp"
#include "ca/ensure_ca.hpp"

namespace fennox::ops {

AppContext::AppContext(Paths paths_in, GlobalConfig config_in, std::filesystem::path nginx_exe, Store store_in,
                       ca::LocalCa ca_in)
    : paths(std::move(paths_in)),
      config(std::move(config_in)),
      runtimes(paths.data_dir),
      ca_dir(paths.ca_dir()),
      ca(std::move(ca_in)),
      router(std::move(nginx_exe), paths.router_dir()),
      store(std::move(store_in)),
      pool(pool_threads) {}

AppContext::~AppContext() = default;

std::expected<std::unique_ptr<AppContext>, RunError> AppContext::open() {
    auto paths = Paths::resolve();
    if (!paths) return std::unexpected(RunError::from(paths.error()));
    return open_at(std::move(*paths));
}

std::expected<std::unique_ptr<AppContext>, RunError> AppContext::open_at(Paths paths) {
    if (auto made = paths.create_dirs(); !made) return std::unexpected(RunError::from(made.error()));
    // A missing file is written with the defaults; an existing one is only read, never rewritten,
    // also when it lacks keys or does not parse.
    auto config = GlobalConfig::load_or_create(paths.config_file());
    if (!config) return std::unexpected(RunError::from(config.error()));
    auto store = Store::open(paths.db_file());
    if (!store) return std::unexpected(RunError::from(store.error()));
    auto authority = ca::ensure_ca(paths.ca_dir());
    if (!authority) return std::unexpected(RunError::from(authority.error()));
    // The configuration passed the version rule when it was read, so this names a folder of ours.
    auto nginx_version = names::Version::parse(config->default_nginx);
    if (!nginx_version) return std::unexpected(RunError::from(ConfigError::config(nginx_version.error())));
    auto nginx_exe = paths.nginx_dir(*nginx_version) / "nginx";
    return std::unique_ptr<AppContext>(new AppContext(std::move(paths), std::move(*config), std::move(nginx_exe),
                                                      std::move(*store), std::move(*authority)));
}

}  // namespace fennox::ops
