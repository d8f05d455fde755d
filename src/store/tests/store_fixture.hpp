/*
 * Gives the store tests ready-made sites and direct access to a database file beside the store.
 */
#pragma once
#include <gtest/gtest.h>

#include "app/tests/temp_dir.hpp"
#include "store/store.hpp"

namespace fennox::test_support {

// The texts that must be unique follow from the name: "blog" gives blog.local and wp_blog.
inline NewSite new_site(std::string name, std::uint16_t http, std::uint16_t https) {
    NewSite s;
    s.name = name;
    s.domain = name + ".local";
    s.path = "/sites/" + name;
    s.php_version = "8.3.4";
    s.web_server = "nginx";
    s.db_engine = "mariadb";
    s.db_version = "11.8.8";
    s.db_name = "wp_" + name;
    s.http_port = http;
    s.https_port = https;
    s.https = false;
    return s;
}

// Runs raw SQL against a database file from outside the store, as another program would.
inline void raw_sql(const std::filesystem::path& file, const std::string& sql) {
    auto db = store::Connection::open(file, 5000);
    // ASSERT_ leaves only this function; the calling test goes on.
    ASSERT_TRUE(db) << db.error().message;
    auto r = db->exec(sql);
    ASSERT_TRUE(r) << r.error().message;
}

// Returns the first column of the first row. A failed prepare, no row or a non-integer gives -1,
// which no COUNT(*) can equal.
inline std::int64_t raw_int(const std::filesystem::path& file, const std::string& sql) {
    auto db = store::Connection::open(file, 5000);
    auto st = db->prepare(sql);
    if (!st) return -1;
    auto row = st->step();
    if (!row || !*row) return -1;
    return st->integer(0).value_or(-1);
}

}  // namespace fennox::test_support
