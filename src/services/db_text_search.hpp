#pragma once
// Which columns of a site database hold a text, asked of the site's running server through its own
// client. A change of the site's address rewrites only the columns that hold its old links: WP-CLI
// reads every value of each column it looks at, the server finds the few that matter far faster.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::services {

struct TableColumn {
    std::string table;
    std::string column;

    bool operator==(const TableColumn&) const = default;
};

// The columns of text, binary, JSON, ENUM and SET types of the site database's tables (views left
// out, and columns whose name `skip` holds) in which a value holds at least one of `needles`,
// compared without ASCII letter case (the needles are given in lower case), in the order of the
// tables' names and of the columns in each table. The server reads each table once. Errors: Other
// "searching {db}: {the client's words or how it ended}" when the client cannot start or fails.
std::expected<std::vector<TableColumn>, ServicesError> columns_holding(const SiteRuntimeEnv& env,
                                                                       const SiteRuntimePlan& plan,
                                                                       std::span<const std::string> needles,
                                                                       std::span<const std::string> skip);

}  // namespace fennox::services
