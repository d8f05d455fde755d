#pragma once
// The composition root of fennox: one value, opened once at start-up, that owns every long-lived
// part of a run and is lent to the command and to every site operation. It is never copied or moved,
// and its parts are never replaced after open(); what changes during a run changes inside a part,
// behind that part's own lock (the database connection, the supervisor's job table, the progress
// sink, the pool's queue).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>

#include "app/blocking_pool.hpp"
#include "app/global_config.hpp"
#include "app/paths.hpp"
#include "app/progress.hpp"
#include "ca/local_ca.hpp"
#include "ops/run_error.hpp"
#include "router/router.hpp"
#include "runtime/catalog.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"

namespace fennox::ops {

class AppContext {
public:
    // Opens everything in this order, creating what is missing: the per-user folders and the folder
    // tree, config.toml (written with the defaults only when it does not exist), the database with
    // its migrations, the runtime catalogue, the supervisor, the certificate authority, then the
    // front proxy controller (which touches nothing on disk). The first failing step ends it with
    // that step's own error; what earlier steps created stays.
    static std::expected<std::unique_ptr<AppContext>, RunError> open();
    // The same below folders that are already known (Paths::resolve skipped).
    static std::expected<std::unique_ptr<AppContext>, RunError> open_at(Paths paths);

    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;
    AppContext(AppContext&&) = delete;
    AppContext& operator=(AppContext&&) = delete;
    ~AppContext();

    const Paths paths;
    const GlobalConfig config;
    const runtime::RuntimeCatalog runtimes;
    const std::filesystem::path ca_dir;
    const ca::LocalCa ca;
    // The front proxy, run by the nginx of the configured default_nginx version. Constructing it
    // touches nothing, so a version not installed yet only shows when the proxy is started.
    router::Router router;
    supervisor::Supervisor supervisor;
    Store store;
    // Starts without a sink; the main program installs the console printer.
    ProgressHub progress;
    // Blocking work (version lists, downloads) handed over by the main thread. Its workers start
    // with the first task.
    BlockingPool pool;

    static constexpr std::size_t pool_threads = 4;

private:
    AppContext(Paths paths, GlobalConfig config, std::filesystem::path nginx_exe, Store store, ca::LocalCa ca);
};

}  // namespace fennox::ops
