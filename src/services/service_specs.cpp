#include "services/service_specs.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "services/engines.hpp"
#include "services/site_paths.hpp"
#include "services/tool_paths.hpp"

namespace fennox::services {

namespace fs = std::filesystem;
using supervisor::Readiness;
using supervisor::ServiceSpec;
using supervisor::SocketAddrV4;

namespace {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

EnvPairs library_path(const std::optional<std::string>& path) {
    if (!path) return {};
    return {{"LD_LIBRARY_PATH", *path}};
}

std::string loopback(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

ServiceSpec base_spec(const SiteRuntimeEnv& env, std::string_view word, std::string_view pid_stem,
                      const fs::path& program, std::uint16_t ready_port) {
    ServiceSpec spec;
    spec.name = supervisor::service_name(env.name, word);
    spec.program = program;
    spec.cwd = env.site_dir;
    spec.pid_file = service_pid_path(env.site_dir, pid_stem);
    spec.program_names = service_program_names(word);
    spec.program_names_inside = env.runtimes_dir;
    spec.folder_option = service_folder_option(word);
    spec.readiness = Readiness::tcp(SocketAddrV4::loopback(ready_port), supervisor::kServiceReadyTimeout);
    spec.stop_grace = supervisor::kServiceStopGrace;
    return spec;
}

using platform::ServerPath;
using platform::ServerPathSpec;

// nginx's temporary folders, as site.conf names them.
constexpr std::string_view kNginxTempFolders[] = {"nginx-client-body", "nginx-proxy", "nginx-fastcgi", "nginx-uwsgi",
                                                  "nginx-scgi"};

ServiceSpec database_spec(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan, bool as_root) {
    const std::string site = forward_slashes(env.site_dir);
    ServiceSpec spec = base_spec(env, "mariadb", "mariadb", plan.db_server, env.db_port);
    spec.args = {
        "--defaults-file=" + forward_slashes(my_cnf_path(env.site_dir)),
        "--datadir=" + site + "/db",
    };
    // A server from a binary archive finds its messages and plugins only through its install folder.
    if (auto base = db_base_dir(plan.db_server)) spec.args.push_back("--basedir=" + forward_slashes(*base));
    // The server refuses to run as root unless told so explicitly.
    if (as_root) spec.args.push_back("--user=root");
    spec.env = library_path(plan.db_library_path);
    spec.readiness = Readiness::tcp(SocketAddrV4::loopback(env.db_port), supervisor::kDatabaseReadyTimeout);
    spec.stop_grace = supervisor::kDatabaseStopGrace;
    spec.own_logs = database_own_logs(env);
    spec.server_paths = database_server_paths(env);
    return spec;
}

ServiceSpec php_spec(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan) {
    const std::string site = forward_slashes(env.site_dir);
    const std::string conf = site + "/conf/php";
    ServiceSpec spec = base_spec(env, "php-cgi", "php", plan.php_cgi.value_or(plan.php), env.php_port);
    spec.env = library_path(plan.php_library_path);
    if (plan.php_cgi) {
        spec.args = {"-c", conf, "-b", loopback(env.php_port)};
        spec.env.emplace_back("PHP_FCGI_CHILDREN", "4");
        spec.env.emplace_back("PHP_FCGI_MAX_REQUESTS", "0");
    } else {
        spec.args = {"-c", conf, "-S", loopback(env.php_port), "-t", site + "/app", site + "/app/router.php"};
        // Several workers, so a page that requests the site's own URL (WordPress cron, loopback
        // checks) does not wait on itself.
        spec.env.emplace_back("PHP_CLI_SERVER_WORKERS", "4");
    }
    // A packaged PHP would otherwise also read the host PHP's conf.d folder.
    spec.env.emplace_back("PHP_INI_SCAN_DIR", "");
    return spec;
}

ServiceSpec web_spec(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan, bool as_root) {
    const std::string site = forward_slashes(env.site_dir);
    if (is_apache(env.web_server) && plan.apache) {
        ServiceSpec spec = base_spec(env, "apache", "apache", plan.apache->exe, env.http_port);
        spec.args = {"-f", site + "/conf/apache/httpd.conf", "-DFOREGROUND"};
        spec.env = library_path(plan.apache_library_path);
        spec.own_logs = web_server_logs(env.site_dir, "apache");
        spec.server_paths = {{env.site_dir / "run" / "httpd.pid", ServerPath::Scratch}};
        return spec;
    }
    ServiceSpec spec = base_spec(env, "nginx", "nginx", plan.nginx, env.http_port);
    spec.own_logs = web_server_logs(env.site_dir, "nginx");
    // "pid nginx.pid;" is relative to the prefix, the site folder.
    spec.server_paths = {{env.site_dir / "nginx.pid", ServerPath::Scratch}};
    for (std::string_view folder : kNginxTempFolders) {
        spec.server_paths.push_back({env.site_dir / "temp" / folder, ServerPath::Folder});
    }
    // "-e stderr": messages from before the configuration is read go to the service's own error
    // output, not to the install's compiled-in log path.
    spec.args = {"-p", site, "-c", site + "/conf/nginx/site.conf", "-e", "stderr"};
    // Started by root, nginx would hand requests to workers running as nobody, which cannot read
    // the site's files in a private data folder.
    if (as_root) spec.args.insert(spec.args.end(), {"-g", "user root;"});
    return spec;
}

ServiceSpec mailpit_spec(const SiteRuntimeEnv& env, const fs::path& mailpit) {
    const std::string site = forward_slashes(env.site_dir);
    ServiceSpec spec = base_spec(env, "mailpit", "mailpit", mailpit, env.mail_ui_port);
    spec.args = {"--smtp",     loopback(env.smtp_port), "--listen", loopback(env.mail_ui_port),
                 "--database", site + "/mailpit.db",    "--disable-version-check"};
    // The captured mail stays; only a link or a second name in the database's place goes.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        spec.server_paths.push_back({env.site_dir / (std::string("mailpit.db") + suffix), ServerPath::Kept});
    }
    return spec;
}

}  // namespace

std::vector<std::string> service_program_names(std::string_view word) {
    if (word == "mariadb") return {"mariadbd", "mysqld"};
    if (word == "php-cgi") return {"php", "php-cgi"};
    if (word == "apache") return {"apache2", "httpd"};
    return {std::string(word)};
}

std::string service_folder_option(std::string_view word) { return word == "nginx" ? "-p" : ""; }

std::vector<fs::path> web_server_logs(const fs::path& site_dir, std::string_view word) {
    const fs::path logs = site_dir / "logs";
    return {logs / fmt::format("{}-access.log", word), logs / fmt::format("{}-error.log", word)};
}

std::vector<fs::path> database_own_logs(const SiteRuntimeEnv& env) {
    // MariaDB writes to its standard error, which is the supervisor's file; MySQL to its log-error.
    if (!is_mysql(env.db_engine)) return {};
    return {env.site_dir / "logs" / "mysql-error.log"};
}

std::vector<ServerPathSpec> database_server_paths(const SiteRuntimeEnv& env) {
    const fs::path socket = db_socket_path(env);
    fs::path socket_lock = socket;
    socket_lock += ".lock";
    return {
        {env.site_dir / "run" / "db.pid", ServerPath::Scratch},
        {socket, ServerPath::Scratch},
        // MySQL keeps its socket's owner there.
        {socket_lock, ServerPath::Scratch},
        // tmpdir: temporary tables and sort files.
        {env.site_dir / "temp", ServerPath::Folder},
    };
}

bool running_as_root() { return ::geteuid() == 0; }

std::vector<ServiceSpec> site_service_specs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan) {
    return site_service_specs(env, plan, running_as_root());
}

std::vector<ServiceSpec> site_service_specs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan, bool as_root) {
    std::vector<ServiceSpec> specs;
    specs.push_back(database_spec(env, plan, as_root));
    specs.push_back(php_spec(env, plan));
    specs.push_back(web_spec(env, plan, as_root));
    if (plan.mailpit) specs.push_back(mailpit_spec(env, *plan.mailpit));
    return specs;
}

}  // namespace fennox::services
