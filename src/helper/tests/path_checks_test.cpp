#include <gtest/gtest.h>

#include "helper/path_checks.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::TempDir;

TEST(PathComponents, MatchWholeComponentsIgnoringCase) {
    EXPECT_TRUE(path_has_component_ci("/home/u/.local/share/Fennox/ca/rootCA.pem", "fennox"));
    EXPECT_TRUE(path_has_component_ci("/x/RUNTIMES/nginx", "runtimes"));
    EXPECT_FALSE(path_has_component_ci("/home/u/fennoxdata/ca.pem", "fennox"));
    EXPECT_FALSE(path_has_component_ci("/home/u/my-fennox/ca.pem", "fennox"));
}

TEST(CertPath, MessagesFollowTheChecksInOrder) {
    TempDir dir;
    const fs::path data = dir / "fennox";
    test::write_file(data / "ca" / "rootCA.pem", "pem");
    test::write_file(dir / "elsewhere" / "rootCA.pem", "pem");

    EXPECT_EQ(*validate_cert_path(data / "ca" / "rootCA.pem"), fs::canonical(data / "ca" / "rootCA.pem"));
    EXPECT_EQ(validate_cert_path(data / "ca" / "missing.pem").error(),
              "cert path: No such file or directory (os error 2)");
    EXPECT_EQ(validate_cert_path("").error(), "cert path: No such file or directory (os error 2)");
    EXPECT_EQ(validate_cert_path(dir / "elsewhere" / "rootCA.pem").error(),
              "cert path is not under the Fennox data directory");
    EXPECT_EQ(validate_cert_path(data / "ca").error(), "cert path is not a regular file");

    // The component test runs on the resolved path: a link named under fennox that leads outside is refused.
    fs::create_symlink(dir / "elsewhere" / "rootCA.pem", data / "link.pem");
    EXPECT_EQ(validate_cert_path(data / "link.pem").error(), "cert path is not under the Fennox data directory");
}

TEST(ServerExe, MustBeAWebServerInTheRuntimeCache) {
    TempDir dir;
    const fs::path runtime = dir / "fennox" / "runtimes" / "nginx" / "1.27.0";
    for (const char* name : {"NGINX.EXE", "nginx", "httpd", "apache2", "php-cgi.exe", "Nginx-1.27.exe", ".nginx"}) {
        test::write_file(runtime / name, "", 0755);
    }
    test::write_file(dir / "fennox" / "bin" / "nginx", "", 0755);

    EXPECT_TRUE(validate_server_exe(runtime / "NGINX.EXE").has_value());
    EXPECT_TRUE(validate_server_exe(runtime / "nginx").has_value());
    EXPECT_TRUE(validate_server_exe(runtime / "httpd").has_value());
    EXPECT_TRUE(validate_server_exe(runtime / "apache2").has_value());
    EXPECT_EQ(validate_server_exe(runtime / "php-cgi.exe").error(), "php-cgi is not a bundled web server");
    EXPECT_EQ(validate_server_exe(runtime / "Nginx-1.27.exe").error(), "nginx-1.27 is not a bundled web server");
    EXPECT_EQ(validate_server_exe(runtime / ".nginx").error(), ".nginx is not a bundled web server");
    EXPECT_EQ(validate_server_exe(dir / "fennox" / "bin" / "nginx").error(),
              "server path is not under the Fennox runtimes cache");
    EXPECT_EQ(validate_server_exe(runtime).error(), "server path is not a regular file");
    EXPECT_EQ(validate_server_exe(dir / "nope").error(), "server path: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace fennox::helper
