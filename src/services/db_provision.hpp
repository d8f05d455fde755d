#pragma once
// The site database and its account, made on every start. The statements are idempotent, and they
// reach the client on its standard input, so the password never shows on a command line.
#include <chrono>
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

// How long provisioning may take before the client is ended: a server that accepts connections
// but never answers (a stopped process) must not hold the command for ever.
inline constexpr std::chrono::milliseconds kProvisionTimeLimit = std::chrono::seconds(60);

// Runs the statements with the database client as root (no password) over the site's connection
// (db_tool_command, with a connect time-out), ending it after `time_limit`.
// Error: Other "database provisioning failed: {reason}", the reason being the client's start error,
// its trimmed output, or that the server gave no answer within the time limit; the password never
// appears in it.
std::expected<void, ServicesError> provision_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                      std::chrono::milliseconds time_limit = kProvisionTimeLimit);

}  // namespace fennox::services
