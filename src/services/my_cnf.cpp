#include "services/my_cnf.hpp"

#include "services/engines.hpp"
#include "services/site_paths.hpp"
#include "app/text_lines.hpp"

namespace fennox::services {

std::string render_my_cnf(const SiteRuntimeEnv& env) {
    const std::string site = forward_slashes(env.site_dir);
    TextLines out;
    out.line("[mysqld]");
    out.line("port={}", env.db_port);
    out.line("datadir=\"{}/db\"", site);
    out.line("bind-address=127.0.0.1");
    out.line("socket=\"{}\"", forward_slashes(db_socket_path(env)));
    out.line("pid-file=\"{}/run/db.pid\"", site);
    out.line("innodb_buffer_pool_size=256M");
    // Temporary tables and sort files stay in the site folder, apart from every other server's.
    out.line("tmpdir=\"{}/temp\"", site);
    // No fennox road reads or writes files through the server: its file import and export stay in
    // a folder of their own, out of reach of the PHP code the web server runs.
    out.line("secure-file-priv=\"{}\"", forward_slashes(db_files_dir(env.site_dir)));
    if (is_mysql(env.db_engine)) {
        out.line("log-error=\"{}/logs/mysql-error.log\"", site);
        out.line("mysqlx=OFF");
        out.line("lower_case_table_names=0");
        out.line(mysql_at_least_8_4(env.db_version) ? "mysql_native_password=ON"
                                                      : "default_authentication_plugin=mysql_native_password");
    } else {
        // Named pipes and lower_case_table_names=2 are Windows settings; Linux keeps the defaults.
        out.line("skip-name-resolve=ON");
    }
    return out.take();
}

}  // namespace fennox::services
