// Golden texts of the generated configuration files. The files under golden/ are the expected
// bytes; "@EXT@" and "@MODULES@" stand for the temporary extension and module folders of the test.
// FENNOX_UPDATE_GOLDEN=1 rewrites them from the current renderers (review the diff before keeping).
#include <gtest/gtest.h>

#include <functional>

#include "services/httpd_conf.hpp"
#include "services/my_cnf.hpp"
#include "services/nginx_conf.hpp"
#include "services/php_ini.hpp"
#include "services/router_php.hpp"
#include "services/tests/fixture.hpp"

namespace fennox::services {
namespace {

using namespace testing;

// Renders each generated configuration text from a sample site and compares it with a stored
// golden file. A table pairs each golden file with a function that builds its own site settings
// and calls one renderer. The fixture first fills temporary extension and module folders, then
// hands their paths to that function. Those paths are turned into placeholders before the text is
// compared or stored, while the line ending checks look at the text as rendered.
const fs::path kSite = "/home/dev/.local/share/fennox/sites/blog";
const fs::path kGolden = fs::path(FENNOX_SOURCE_DIR) / "src/services/tests/golden";

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: each insertion would lengthen the text
// by as much as the search advances, and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// These paths exist only once a fixture is built, later than the static case table, so the cases
// take them as an argument.
struct Folders {
    fs::path ext;
    fs::path modules;
};

struct GoldenCase {
    const char* file;
    std::function<std::string(const Folders&)> render;
};

// Each call changes a new sample site, so no case sees the settings of another.
SiteRuntimeEnv env_with(const std::function<void(SiteRuntimeEnv&)>& change) {
    SiteRuntimeEnv env = sample_env(kSite);
    change(env);
    return env;
}

// Only the modules folder varies; the other paths are fixed so that they can stand literally in
// the golden files.
ApacheInstall apache_in(const fs::path& modules) {
    return {"/opt/apache/bin/httpd", modules, "/etc/mime.types", "/opt/apache"};
}

const fs::path kMailpit = "/home/dev/.local/share/fennox/runtimes/mailpit/1.28.0/mailpit";

// For nginx and Apache alike the cases cover the four pairings of proxy or FastCGI with plain HTTP
// or HTTPS.
const GoldenCase kCases[] = {
    {"my-mariadb.cnf", [](const Folders&) { return render_my_cnf(env_with([](auto&) {})); }},
    {"my-mysql-8.0.cnf", [](const Folders&) {
         return render_my_cnf(env_with([](auto& e) { e.db_engine = "mysql"; e.db_version = "8.0.36"; }));
     }},
    {"my-mysql-8.4.cnf", [](const Folders&) {
         // The engine is spelled with capitals here and in lower case for 8.0, so this golden text
         // also pins how that spelling is handled.
         return render_my_cnf(env_with([](auto& e) { e.db_engine = "MySQL"; e.db_version = "8.4.3"; }));
     }},
    {"php-packaged.ini", [](const Folders& f) {
         // Capturing by reference works because env_with calls the inner function before it
         // returns.
         return render_php_ini(env_with([&](auto& e) { e.php_extension_dir = f.ext; }), fs::path("/opt/php/bin"),
                               kMailpit);
     }},
    {"php-7.4.ini", [](const Folders&) {
         return render_php_ini(env_with([](auto& e) { e.php_version = "7.4.33"; }), fs::path("/opt/php/7.4.33"),
                               std::nullopt);
     }},
    {"php-static.ini", [](const Folders&) {
         return render_php_ini(env_with([](auto& e) { e.php_version = "8.3.0"; }), fs::path("/opt/php/8.3.0"), kMailpit);
     }},
    {"router.php", [](const Folders&) { return render_router_php(false); }},
    {"router-https.php", [](const Folders&) { return render_router_php(true); }},
    {"nginx-proxy.conf", [](const Folders&) { return render_nginx_conf(env_with([](auto&) {})); }},
    {"nginx-proxy-https.conf", [](const Folders&) { return render_nginx_conf(env_with([](auto& e) { e.https = true; })); }},
    {"nginx-fastcgi.conf", [](const Folders&) { return render_nginx_conf(env_with([](auto& e) { e.fastcgi = true; })); }},
    {"nginx-fastcgi-https.conf", [](const Folders&) {
         return render_nginx_conf(env_with([](auto& e) { e.fastcgi = true; e.https = true; }));
     }},
    {"httpd-proxy.conf", [](const Folders& f) {
         return render_httpd_conf(env_with([](auto& e) { e.web_server = "apache"; }), apache_in(f.modules));
     }},
    {"httpd-proxy-https.conf", [](const Folders& f) {
         return render_httpd_conf(env_with([](auto& e) { e.web_server = "apache"; e.https = true; }), apache_in(f.modules));
     }},
    {"httpd-fastcgi.conf", [](const Folders& f) {
         return render_httpd_conf(env_with([](auto& e) { e.web_server = "apache"; e.fastcgi = true; }),
                                  apache_in(f.modules));
     }},
    {"httpd-fastcgi-https.conf", [](const Folders& f) {
         return render_httpd_conf(env_with([](auto& e) { e.web_server = "apache"; e.fastcgi = true; e.https = true; }),
                                  apache_in(f.modules));
     }},
};

// GoogleTest finds this by the argument's namespace; without it a failing case would be shown as
// raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

class GoldenText : public ::testing::TestWithParam<GoldenCase> {
protected:
    void SetUp() override {
        folders_.ext = tmp_.path() / "ext";
        folders_.modules = tmp_.path() / "modules";
        // Some modules of the table (listed out of table order), one it does not know, and opcache.
        for (const char* file : {"pdo_mysql.so", "mysqli.so", "mysqlnd.so", "pdo.so", "curl.so", "calendar.so",
                                 "opcache.so"}) {
            spit(folders_.ext / file, "");
        }
        // One set serves every Apache case, so it holds both mod_proxy_http.so and
        // mod_proxy_fcgi.so. The files are empty: only their names and presence carry information.
        for (const char* file : {"mod_mpm_event.so", "mod_authz_core.so", "mod_authz_host.so", "mod_mime.so",
                                 "mod_dir.so", "mod_alias.so", "mod_env.so", "mod_headers.so", "mod_setenvif.so",
                                 "mod_rewrite.so", "mod_filter.so", "mod_deflate.so", "mod_expires.so", "mod_proxy.so",
                                 "mod_proxy_http.so", "mod_proxy_fcgi.so"}) {
            spit(folders_.modules / file, "");
        }
    }
    TempDir tmp_;
    Folders folders_;
};

TEST_P(GoldenText, MatchesTheGoldenFileByteForByte) {
    const GoldenCase& c = GetParam();
    std::string text = c.render(folders_);
    // Neither folder path is a prefix of the other, so the order of the two replacements does not
    // matter.
    std::string generic = replace_all(replace_all(text, folders_.ext.string(), "@EXT@"), folders_.modules.string(),
                                      "@MODULES@");
    // Only the variable's presence counts: setting it to 0 rewrites the files too.
    if (std::getenv("FENNOX_UPDATE_GOLDEN")) {
        spit(kGolden / c.file, generic);
        // The skip also returns from the test, so a rewritten file is not compared with itself.
        GTEST_SKIP() << "rewrote " << c.file;
    }
    ASSERT_TRUE(fs::exists(kGolden / c.file)) << c.file;
    EXPECT_EQ(generic, slurp(kGolden / c.file)) << c.file;
    // Every line ends with a line feed, the last one included, and no carriage return appears.
    ASSERT_FALSE(text.empty());
    // Calling back() on an empty string is undefined, hence the fatal check before it.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique:
// my-mysql-8.0.cnf becomes my_mysql_8_0_cnf, so two files that differ only in punctuation would
// clash.
INSTANTIATE_TEST_SUITE_P(Services, GoldenText, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.file;
    for (char& c : name) {
        // The cast keeps a negative char out of isalnum, where it would be undefined.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
}  // namespace fennox::services
