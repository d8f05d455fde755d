#pragma once
// The site database and its account, made on every start. The statements are idempotent, and they
// reach the client on its standard input, so the password never shows on a command line.
#include <expected>
#include <string>
#include <string_view>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::services {

// `text` between backticks, each backtick doubled.
std::string quote_identifier(std::string_view text);
// `text` between single quotes, each single quote and backslash doubled.
std::string quote_string(std::string_view text);

// CREATE DATABASE IF NOT EXISTS (utf8mb4, utf8mb4_unicode_ci); CREATE USER IF NOT EXISTS at host
// '%' with the password (through mysql_native_password for MySQL); GRANT ALL PRIVILEGES on the
// database; FLUSH PRIVILEGES. One text, each statement ending with ";" and no blanks between them.
std::string provisioning_sql(const SiteRuntimeEnv& env);

// Runs the statements with the database client as root (no password) over the site's connection.
// Error: Other "database provisioning failed: {reason}", the reason being the client's start error
// or its trimmed output; the password never appears in it.
std::expected<void, ServicesError> provision_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan);

}  // namespace fennox::services
