/*
 * Prepares files, certificates and routes for the router tests and runs outside commands for them.
 * Commands pass through run, which finds the program and hands back status and output; must turns
 * a failed one into an exception, so certificate setup stops at the first openssl error. make_ca
 * has to come before issue, which signs with the root key written there. The route builders only
 * fill in values and touch no files.
 */
#include "router/tests/fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace fennox::router::testing {

namespace {

// A name with a slash is taken as it is. Empty PATH entries are skipped, and a name found nowhere
// becomes a /usr/bin path, so the failure shows up when it is started.
fs::path in_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::error_code ec;
        // The error_code overload makes a folder that cannot be examined count as a miss instead
        // of throwing.
        if (!dir.empty() && fs::exists(fs::path(dir) / name, ec)) return fs::path(dir) / name;
    }
    return fs::path("/usr/bin") / name;
}

void must(const std::vector<std::string>& argv) {
    auto result = run(argv);
    if (!result.status.success()) {
        throw std::runtime_error(fmt::format("{} failed: {}{}", argv[0], result.out, result.err));
    }
}

}  // namespace

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Throws std::out_of_range when argv is empty, through at(0).
platform::RunOutput run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
    platform::SpawnOptions options;
    options.program = in_path(argv.at(0));
    options.args.assign(argv.begin() + 1, argv.end());
    options.env = env;
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto result = platform::run_to_exit(options);
    // A command that could not be run looks like an ordinary failure: status 127, as shells use
    // for a command not found, with the reason in err.
    if (!result) return platform::RunOutput{platform::ExitStatus{127, 0}, "", result.error().message()};
    return *result;
}

fs::path install_nginx(const fs::path& root, const std::string& version) {
    fs::path exe = root / "runtimes" / "nginx" / version / "nginx";
    fs::create_directories(exe.parent_path());
    // Overwriting lets a test install the same version twice.
    fs::copy_file(kDebianNginx, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms(0755));
    return exe;
}

TestCa make_ca(const fs::path& dir) {
    TestCa ca{dir};
    fs::create_directories(dir);
    spit(dir / "ca.cnf",
         "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Fennox Test CA\n"
         "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
         "subjectKeyIdentifier = hash\n");
    // With -nodes the key is stored unencrypted, so openssl asks for no passphrase.
    must({"openssl", "req", "-x509", "-config", (dir / "ca.cnf").string(), "-extensions", "ca", "-newkey", "ec",
          "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca.root_key().string(), "-out",
          ca.root_cert().string(), "-days", "3650"});
    return ca;
}

void TestCa::issue(const std::string& domain) const {
    const fs::path site = dir / "sites" / domain;
    fs::create_directories(site);
    spit(site / "site.cnf",
         fmt::format("[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = {0}\n"
                     "[site]\nsubjectAltName = DNS:{0},DNS:*.{0}\nbasicConstraints = CA:FALSE\n"
                     "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
                     "authorityKeyIdentifier = keyid\n",
                     domain));
    must({"openssl", "req", "-new", "-config", (site / "site.cnf").string(), "-newkey", "ec", "-pkeyopt",
          "ec_paramgen_curve:P-256", "-nodes", "-keyout", key_of(domain).string(), "-out", (site / "site.csr").string()});
    std::random_device random;
    // Signing takes the extensions from the "site" section through -extfile. Setting the lowest
    // bit keeps the serial from being zero: 0 becomes 1, 6 becomes 7.
    must({"openssl", "x509", "-req", "-in", (site / "site.csr").string(), "-CA", root_cert().string(), "-CAkey",
          root_key().string(), "-set_serial", std::to_string(random() | 1u), "-days", "365", "-extfile",
          (site / "site.cnf").string(), "-extensions", "site", "-out", cert_of(domain).string()});
}

RouteEntry http_route(const std::string& domain, std::uint16_t port) {
    return RouteEntry{domain, "127.0.0.1", {}, {}, port, false};
}

// The certificate files need not exist, so a route without certificates can be built too.
RouteEntry https_route(const std::string& domain, std::uint16_t port, const TestCa& ca) {
    return RouteEntry{domain, "127.0.0.1", ca.cert_of(domain), ca.key_of(domain), port, true};
}

// Only the exact text "true" counts; "1" or an unset variable gives false.
bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace fennox::router::testing
