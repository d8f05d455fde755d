#include <gtest/gtest.h>

#include <cerrno>

#include "helper/path_checks.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace fennox::helper {
namespace {

using test::TempDir;

// The argument resolved once and checked: its resolved path, or the first message.
template <typename Check>
std::expected<fs::path, std::string> checked(const fs::path& path, std::string_view label, Check check) {
    auto resolved = resolve_argument(path, label);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto ok = check(*resolved); !ok) return std::unexpected(ok.error());
    return resolved->canonical();
}

std::expected<fs::path, std::string> cert_path(const fs::path& path) {
    return checked(path, "cert path", validate_cert_path);
}

std::expected<fs::path, std::string> server_exe(const fs::path& path) {
    return checked(path, "server path", validate_server_exe);
}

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

    EXPECT_EQ(*cert_path(data / "ca" / "rootCA.pem"), fs::canonical(data / "ca" / "rootCA.pem"));
    EXPECT_EQ(*cert_path(data / "ca" / ".." / "ca" / "." / "rootCA.pem"), fs::canonical(data / "ca" / "rootCA.pem"));
    EXPECT_EQ(cert_path(data / "ca" / "missing.pem").error(),
              "cert path: No such file or directory (os error 2)");
    EXPECT_EQ(cert_path("").error(), "cert path: No such file or directory (os error 2)");
    EXPECT_EQ(cert_path(dir / "elsewhere" / "rootCA.pem").error(),
              "cert path is not under the Fennox data directory");
    EXPECT_EQ(cert_path(data / "ca").error(), "cert path is not a regular file");

    // The component test runs on the resolved path: a link named under fennox that leads outside is refused.
    fs::create_symlink(dir / "elsewhere" / "rootCA.pem", data / "link.pem");
    EXPECT_EQ(cert_path(data / "link.pem").error(), "cert path is not under the Fennox data directory");
}

TEST(ServerExe, MustBeAWebServerInTheRuntimeCache) {
    TempDir dir;
    const fs::path runtime = dir / "fennox" / "runtimes" / "nginx" / "1.27.0";
    for (const char* name : {"NGINX.EXE", "nginx", "httpd", "apache2", "php-cgi.exe", "Nginx-1.27.exe", ".nginx"}) {
        test::write_file(runtime / name, "", 0755);
    }
    test::write_file(dir / "fennox" / "bin" / "nginx", "", 0755);

    EXPECT_TRUE(server_exe(runtime / "NGINX.EXE").has_value());
    EXPECT_TRUE(server_exe(runtime / "nginx").has_value());
    EXPECT_TRUE(server_exe(runtime / "httpd").has_value());
    EXPECT_TRUE(server_exe(runtime / "apache2").has_value());
    EXPECT_EQ(server_exe(runtime / "php-cgi.exe").error(), "php-cgi is not a bundled web server");
    EXPECT_EQ(server_exe(runtime / "Nginx-1.27.exe").error(), "nginx-1.27 is not a bundled web server");
    EXPECT_EQ(server_exe(runtime / ".nginx").error(), ".nginx is not a bundled web server");
    EXPECT_EQ(server_exe(dir / "fennox" / "bin" / "nginx").error(),
              "server path is not under the Fennox runtimes cache");
    EXPECT_EQ(server_exe(runtime).error(), "server path is not a regular file");
    EXPECT_EQ(server_exe(dir / "nope").error(), "server path: No such file or directory (os error 2)");
}

// The walk reads a path as the kernel does: ".." after a link goes up from where the link led, not from where
// its name stood. So the checks of a path (where it leads, which folder named "fennox" it lies in) all look at
// the same folders, and messages can name each place as the caller spelt it.
TEST(PathWalk, ResolvesLinksAndDotDotOnceAsTheKernelDoes) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    test::write_file(root / "w" / "real" / "fennox" / "ca.pem", "pem");
    fs::create_directories(root / "q" / "real");
    fs::create_directories(root / "w" / "v");
    fs::create_directory_symlink(root / "w" / "v", root / "q" / "x");              // q/x/.. is w
    fs::create_directory_symlink(root / "nowhere", root / "q" / "real" / "fennox");  // what q/real/fennox names by name

    const fs::path given = root / "q" / "x" / ".." / "real" / "fennox" / "ca.pem";
    auto resolved = walk_path(given);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(resolved->canonical(), root / "w" / "real" / "fennox" / "ca.pem");
    EXPECT_EQ(resolved->canonical(), fs::canonical(given));
    ASSERT_EQ(resolved->links.size(), 1u);
    // Each place as the caller spelt it: the link's own name, and the data folder by the components that led there.
    EXPECT_EQ(resolved->given_prefix(resolved->links[0].given), root / "q" / "x");
    const auto& fennox = resolved->steps[resolved->steps.size() - 2];
    EXPECT_EQ(fennox.name, "fennox");
    EXPECT_EQ(resolved->given_prefix(fennox.given), root / "q" / "x" / ".." / "real" / "fennox");
    EXPECT_TRUE(resolved->link_inside(resolved->links[0], 1));   // root/q/x stands in the folder q
    EXPECT_FALSE(resolved->link_inside(resolved->links[0], resolved->steps.size() - 2));

    // A relative link is read from the folder that holds it; ".." above the root folder stays there.
    fs::create_symlink("../../w/real/fennox/ca.pem", root / "q" / "real" / "rel.pem");
    EXPECT_EQ(walk_path(root / "q" / "real" / "rel.pem")->canonical(), root / "w" / "real" / "fennox" / "ca.pem");
    EXPECT_EQ(walk_path("/../.." / root.relative_path() / "w")->canonical(), root / "w");

    // What the kernel refuses, the walk refuses alike.
    fs::create_symlink("loop", root / "loop");
    EXPECT_EQ(walk_path(root / "loop").error(), ELOOP);
    EXPECT_EQ(walk_path(root / "w" / "real" / "fennox" / "ca.pem" / "").error(), ENOTDIR);
    EXPECT_EQ(walk_path(root / "w" / "real" / "fennox" / "ca.pem" / "..").error(), ENOTDIR);
    EXPECT_EQ(walk_path(root / "q" / "real" / "fennox" / "ca.pem").error(), ENOENT);
    EXPECT_EQ(walk_path("").error(), ENOENT);
}

}  // namespace
}  // namespace fennox::helper
