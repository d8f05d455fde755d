#pragma once
// The state database: one connection behind one mutex, usable from any thread. Each operation holds
// the mutex for its whole run and prepares and finalizes its own statements.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "store/records.hpp"
#include "store/sqlite.hpp"
#include "store/store_error.hpp"

namespace fennox {

class Store {
public:
    // Creates the parent folder, opens or creates the database, applies the connection settings
    // (busy timeout first) and pending migrations. A file that is damaged, cannot be written, or
    // holds tables without a record of migrations is refused before anything is written to it, with
    // an error that names it and says what to do (store/db_file_errors.hpp).
    static std::expected<Store, StoreError> open(const std::filesystem::path& path);

    Store(Store&& other) noexcept : db_(std::move(other.db_)) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    Store& operator=(Store&&) = delete;

    std::expected<std::vector<Site>, StoreError> list_sites();
    std::expected<std::optional<Site>, StoreError> get_site(std::int64_t id);
    std::expected<std::optional<Site>, StoreError> get_site_by_domain(std::string_view domain);
    // Inserts and reads the row back in one statement inside one transaction: either the stored
    // site is returned or nothing was inserted.
    std::expected<Site, StoreError> insert_site(const NewSite& site);
    // Whether some stored site holds the port: as its HTTP or HTTPS port, or as one its services
    // take above its HTTP port (store/site_ports.hpp).
    std::expected<bool, StoreError> count_sites_using_port(std::uint16_t port);
    std::expected<void, StoreError> delete_site(std::int64_t id);
    std::expected<void, StoreError> update_domain(std::int64_t id, std::string_view domain);
    std::expected<void, StoreError> update_database(std::int64_t id, std::string_view engine, std::string_view version);
    std::expected<void, StoreError> update_web_server(std::int64_t id, std::string_view web_server);
    std::expected<void, StoreError> update_php_version(std::int64_t id, std::string_view php_version);
    std::expected<void, StoreError> update_status(std::int64_t id, SiteStatus status);
    std::expected<void, StoreError> update_https(std::int64_t id, bool https);

    std::expected<std::vector<Blueprint>, StoreError> list_blueprints();
    std::expected<std::int64_t, StoreError> insert_blueprint(const NewBlueprint& blueprint);

    // Port search: the first port from `start` (at least 1) up to 63535 that no stored site holds
    // (count_sites_using_port) and that can be bound on 127.0.0.1 right now.
    std::expected<std::uint16_t, StoreError> find_free_port(std::uint16_t start);
    // The two ports of a new site. HTTP: the first port from `http_base` up to max_site_http_port
    // that, with every port derived from it, no stored site holds and can be bound now. HTTPS: the
    // first such single port from the greater of `https_base` and HTTP + 1, none of the new site's
    // derived ports. So no port of the new site, its derived ones included, meets a port of a
    // stored site or one a program listens on. NoFreePort names the search that ran out.
    std::expected<std::pair<std::uint16_t, std::uint16_t>, StoreError> allocate_port_pair(std::uint16_t http_base,
                                                                                          std::uint16_t https_base);

    static constexpr std::uint16_t kLastPort = 63535;

private:
    explicit Store(store::Connection db) : db_(std::move(db)) {}
    std::expected<void, StoreError> update(std::int64_t id, std::string_view sql,
                                           std::initializer_list<std::string_view> texts);

    std::mutex mutex_;
    store::Connection db_;
};

}  // namespace fennox
