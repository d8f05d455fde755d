// The blueprint rows of the store.
#include "store/store.hpp"

namespace fennox {

std::expected<std::vector<Blueprint>, StoreError> Store::list_blueprints() {
    std::lock_guard lock(mutex_);
    // The loop below reads columns by position, so this list and the field list must keep the same
    // order.
    auto st = db_.prepare(
        "SELECT id, name, php_version, wp_version, plugins_json, settings_json FROM blueprints ORDER BY name");
    if (!st) return std::unexpected(StoreError::sqlite(st.error()));
    std::vector<Blueprint> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(StoreError::sqlite(row.error()));
        if (!*row) return out;
        Blueprint b;
        auto id = st->integer(0);
        if (!id) return std::unexpected(StoreError::sqlite(id.error()));
        b.id = *id;
        int col = 1;
        // Column 0 was the id, so the text fields start at 1: name is column 1 and settings_json
        // column 5.
        for (std::string* field : {&b.name, &b.php_version, &b.wp_version, &b.plugins_json, &b.settings_json}) {
            auto v = st->text(col++);
            if (!v) return std::unexpected(StoreError::sqlite(v.error()));
            *field = std::move(*v);
        }
        out.push_back(std::move(b));
    }
}

// The name column is UNIQUE, so a duplicate name fails in a step and comes back as a SQLite
// StoreError, with no row added.
std::expected<std::int64_t, StoreError> Store::insert_blueprint(const NewBlueprint& n) {
    std::lock_guard lock(mutex_);
    auto st = db_.prepare(
        "INSERT INTO blueprints (name, php_version, wp_version, plugins_json, settings_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
    if (!st) return std::unexpected(StoreError::sqlite(st.error()));
    int i = 1;
    // SQLite numbers parameters from 1, so the order here has to match ?1 to ?5 and the column
    // list.
    for (auto t : {n.name, n.php_version, n.wp_version, n.plugins_json, n.settings_json}) {
        if (auto b = st->bind(i++, t); !b) return std::unexpected(StoreError::sqlite(b.error()));
    }
    // RETURNING makes the insert yield a row; its id must be read before the next step, which
    // moves past that row.
    auto row = st->step();
    if (!row) return std::unexpected(StoreError::sqlite(row.error()));
    auto id = st->integer(0);
    if (!id) return std::unexpected(StoreError::sqlite(id.error()));
    // Finish the statement so the insert is complete before the id is handed out.
    if (auto done = st->step(); !done) return std::unexpected(StoreError::sqlite(done.error()));
    return *id;
}

}  // namespace fennox
