#pragma once
#include "app/tests/temp_dir.hpp"
// Shared pieces of the site-services tests: temporary folders, a sample site and the plan that
// points at the servers installed from Debian packages.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "services/site_runtime.hpp"

namespace fennox::services::testing {

namespace fs = std::filesystem;

using TempDir = fennox::test_support::TempDir;

// Sets an environment variable of this process for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A MariaDB site served by nginx in proxy mode, ports derived from 18080.
inline SiteRuntimeEnv sample_env(const fs::path& site_dir) {
    SiteRuntimeEnv env;
    env.name = "blog";
    env.domain = "blog.local";
    env.site_dir = site_dir;
    env.php_version = "8.2.29";
    env.db_engine = "mariadb";
    env.db_version = "11.8.2";
    env.db_name = "wp_blog";
    env.db_user = "site";
    env.db_password = "s3cret";
    env.web_server = "nginx";
    env.http_port = 18080;
    env.php_port = 19080;
    env.db_port = 20080;
    env.smtp_port = 21080;
    env.mail_ui_port = 22080;
    return env;
}

// Sets the web port and the ports derived from it.
inline void set_ports(SiteRuntimeEnv& env, std::uint16_t http_port) {
    env.http_port = http_port;
    env.php_port = static_cast<std::uint16_t>(http_port + 1000);
    env.db_port = static_cast<std::uint16_t>(http_port + 2000);
    env.smtp_port = static_cast<std::uint16_t>(http_port + 3000);
    env.mail_ui_port = static_cast<std::uint16_t>(http_port + 4000);
}

inline const fs::path kDebianPhpExtensions = "/usr/lib/php/20220829";

// The servers of this machine's Debian packages.
inline SiteRuntimePlan debian_plan() {
    SiteRuntimePlan plan;
    plan.db_server = "/usr/sbin/mariadbd";
    plan.db_init_tool = "/usr/bin/mariadb-install-db";
    plan.db_client = "/usr/bin/mariadb";
    plan.db_dump = "/usr/bin/mariadb-dump";
    plan.php = "/usr/bin/php8.2";
    plan.nginx = "/usr/sbin/nginx";
    plan.apache = ApacheInstall{"/usr/sbin/apache2", "/usr/lib/apache2/modules", "/etc/mime.types", "/usr/lib/apache2"};
    return plan;
}

// The fixture site of the integration tests and the start benchmark: MariaDB, PHP 8.2 and the web
// server from Debian packages. The account password holds a quote and a backslash, so it only works
// when every layer quotes it properly.
inline SiteRuntimeEnv fixture_env(const fs::path& site_dir, std::uint16_t http_port, const std::string& web_server,
                                  bool fastcgi, bool https) {
    SiteRuntimeEnv env = sample_env(site_dir);
    env.name = "fixture";
    env.domain = "fixture.local";
    env.php_version = "8.2";
    env.db_version = "10.11";
    env.db_name = "wp_fixture";
    env.db_user = "fixture";
    env.db_password = "pw'with\\quote";
    env.web_server = web_server;
    env.php_extension_dir = kDebianPhpExtensions;
    // The Debian packages' servers and the tests' own stand-ins lie all over the machine: the whole
    // tree stands in for the runtime cache.
    env.runtimes_dir = "/";
    set_ports(env, http_port);
    env.fastcgi = fastcgi;
    env.https = https;
    return env;
}

inline SiteRuntimePlan fixture_plan(bool fastcgi, const std::string& mailpit) {
    SiteRuntimePlan plan = debian_plan();
    if (fastcgi) plan.php_cgi = "/usr/bin/php-cgi8.2";
    if (!mailpit.empty()) plan.mailpit = mailpit;
    return plan;
}

inline bool debian_servers_installed() {
    const auto plan = debian_plan();
    for (const auto& tool : {plan.db_server, plan.db_init_tool, plan.db_client, plan.php, plan.nginx, plan.apache->exe,
                             fs::path("/usr/bin/php-cgi8.2")}) {
        if (!fs::exists(tool)) return false;
    }
    return fs::exists(kDebianPhpExtensions);
}

}  // namespace fennox::services::testing
