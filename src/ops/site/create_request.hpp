#pragma once
#include <optional>
#include <string>

namespace fennox::ops {

// The input of site creation, all texts as the user gave them.
struct CreateSiteRequest {
    std::string name;
    // The WordPress site title.
    std::string title;
    std::string admin_user;
    // Never logged or shown.
    std::string admin_password;
    std::string admin_email;
    // A domain instead of "{slug}.local"; the command line never sets it.
    std::optional<std::string> domain;
    std::optional<std::string> php_version;
    // Absent or "latest": the newest version upstream lists.
    std::optional<std::string> wp_version;
};

}  // namespace fennox::ops
