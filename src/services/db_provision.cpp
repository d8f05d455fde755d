#include "services/db_provision.hpp"

#include <fmt/format.h>

#include "services/db_client.hpp"
#include "services/engines.hpp"
#include "services/run_to_exit.hpp"

namespace fennox::services {

namespace {

std::string quoted(std::string_view text, char quote, bool double_backslash) {
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote || (double_backslash && c == '\\')) out.push_back(c);
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

// Replaces every occurrence of `secret` in `text`, so an error that quotes a statement back does
// not show the password.
std::string redact(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

}  // namespace

std::string quote_identifier(std::string_view text) { return quoted(text, '`', false); }

std::string quote_string(std::string_view text) { return quoted(text, '\'', true); }

std::string provisioning_sql(const SiteRuntimeEnv& env) {
    const std::string db = quote_identifier(env.db_name);
    const std::string account = fmt::format("{}@'%'", quote_string(env.db_user));
    const std::string password = quote_string(env.db_password);
    std::string sql = fmt::format("CREATE DATABASE IF NOT EXISTS {} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;", db);
    if (is_mysql(env.db_engine)) {
        sql += fmt::format("CREATE USER IF NOT EXISTS {} IDENTIFIED WITH mysql_native_password BY {};", account, password);
    } else {
        sql += fmt::format("CREATE USER IF NOT EXISTS {} IDENTIFIED BY {};", account, password);
    }
    sql += fmt::format("GRANT ALL PRIVILEGES ON {}.* TO {};", db, account);
    sql += "FLUSH PRIVILEGES;";
    return sql;
}

std::expected<void, ServicesError> provision_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                      std::chrono::milliseconds time_limit) {
    SpawnOptions command = db_tool_command(env, plan, plan.db_client);
    command.args.push_back(fmt::format("--connect-timeout={}", kDbConnectTimeout.count()));
    command.args.push_back("--user=root");
    command.in = platform::Stdio::pipe();
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();
    RunLimits limits;
    limits.time_limit = time_limit;
    auto run = run_to_exit(command, provisioning_sql(env), limits);
    std::string reason;
    if (!run) {
        reason = run.error().message();
    } else if (run->end != RunEnd::Exited) {
        reason = fmt::format("the database server gave no answer within {}", time_limit_text(time_limit));
        if (auto said = output_text(run->out) + output_text(run->err); !said.empty()) reason += " (" + said + ")";
    } else if (!run->status.success()) {
        reason = output_text(run->out) + output_text(run->err);
    } else {
        return {};
    }
    // The shipped default uses one word as user name and password; redacting that would only hide
    // the user name, and it is no secret.
    if (env.db_password != env.db_user) {
        // A client that quotes a statement back shows the password as the statement has it, with
        // its quotes and backslashes doubled.
        std::string quoted_password = quote_string(env.db_password);
        reason = redact(std::move(reason), std::string_view(quoted_password).substr(1, quoted_password.size() - 2));
        reason = redact(std::move(reason), env.db_password);
    }
    return std::unexpected(ServicesError::other("database provisioning failed: " + reason));
}

}  // namespace fennox::services
