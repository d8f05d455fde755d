// fennox-debmanifest: regenerates the Debian package bundle manifests of src/runtime/data from a
// package archive that keeps its releases. It reads one release's package indexes, resolves the
// bundle's package set, downloads every package, checks it against the index, computes its SHA-256
// and writes the manifest entries sorted by path.
//
//   fennox-debmanifest php --series 7.4 --suite bullseye --manifest src/runtime/data/php-debs.json
//   fennox-debmanifest apache --suite bullseye --manifest src/runtime/data/apache-debs.json
//   fennox-debmanifest mysql-extras --suite bullseye --manifest src/runtime/data/mysql-extras.json
//
// Without --archive the archive is the one this machine's package manager is configured to reach
// (its source lists); the manifests record the path below it and an endpoint name, never a host.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "apt_sources.hpp"
#include "bundle.hpp"
#include "index_fetch.hpp"
#include "manifest_json.hpp"
#include "runtime/download.hpp"
#include "runtime/verify.hpp"

namespace fs = std::filesystem;
using namespace fennox::tools;

namespace {

struct Options {
    std::string archive;
    std::string archive_name = "debian";
    std::vector<std::string> suites;
    std::string component = "main";
    std::string endpoint;
    fs::path manifest;
    fs::path cache;
    std::string series;
    std::vector<std::string> extensions = default_php_extensions();
};

struct Failure {
    std::string message;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, const std::string& text) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw Failure{fmt::format("cannot write {}", tmp.string())};
    }
    fs::rename(tmp, file);
}

std::map<std::string, PackageRecord> read_release(const Options& o, const fs::path& work) {
    std::vector<std::vector<PackageRecord>> indexes;
    for (const auto& suite : o.suites) {
        std::cerr << fmt::format("reading the {} package index\n", suite);
        auto index = fetch_packages_index(o.archive, suite, o.component, work);
        if (!index) throw Failure{index.error()};
        indexes.push_back(std::move(*index));
    }
    return merge_indexes(indexes);
}

// Downloads every package (or reuses a cached copy with the right digest) and pins it.
std::vector<PinnedPackage> pin_packages(const Options& o, const BundlePlan& plan, const fs::path& cache) {
    std::vector<PinnedPackage> out;
    std::size_t done = 0;
    for (const auto& rec : plan.packages) {
        auto file = cache / rec.filename;
        auto have = fs::exists(file) ? fennox::runtime::verify::sha256_file(file)
                                     : std::expected<std::string, fennox::runtime::RuntimeError>(std::string());
        if (!have || !fennox::runtime::digest_matches(*have, rec.sha256)) {
            auto url = fmt::format("{}/{}", o.archive, rec.filename);
            auto got = fennox::runtime::download::download_to_file(
                url, file, [](std::uint64_t, std::optional<std::uint64_t>) {});
            if (!got) throw Failure{got.error().message()};
            have = fennox::runtime::verify::sha256_file(file);
            if (!have) throw Failure{have.error().message()};
        }
        if (!fennox::runtime::digest_matches(*have, rec.sha256))
            throw Failure{fmt::format("{}: SHA-256 {} differs from the index's {}", rec.filename, *have, rec.sha256)};
        out.push_back({o.endpoint, uri_path(o.archive) + "/" + rec.filename, *have});
        std::cerr << fmt::format("\r{}/{} packages", ++done, plan.packages.size()) << std::flush;
    }
    std::cerr << "\n";
    return out;
}

void check_complete(const BundlePlan& plan) {
    if (!plan.missing.empty())
        throw Failure{fmt::format("the release cannot satisfy: {}", fmt::join(plan.missing, ", "))};
    if (plan.packages.empty()) throw Failure{"the release has none of the bundle's packages"};
}

std::string note_for(const Options& o, std::string_view what) {
    return fmt::format(
        "{}, taken from the package indexes of {} ({} component of the {} archive) by tools/debmanifest. Every "
        "package is pinned by the SHA-256 of its file.",
        what, fmt::join(o.suites, " and "), o.component, o.archive_name);
}

int run(const std::string& bundle, Options o) {
    if (o.archive.empty()) {
        auto found = find_archive_uri(read_apt_sources(), o.archive_name);
        if (!found)
            throw Failure{fmt::format("no configured package source ends in /{}; pass --archive", o.archive_name)};
        o.archive = *found;
    }
    while (!o.archive.empty() && o.archive.back() == '/') o.archive.pop_back();
    if (o.endpoint.empty()) o.endpoint = o.archive_name + "-archive";
    if (o.suites.empty()) throw Failure{"name at least one --suite"};

    auto work = fs::temp_directory_path() / fmt::format("fennox-debmanifest-{}", ::getpid());
    fs::create_directories(work);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};
    auto cache = o.cache.empty() ? work / "debs" : o.cache;
    auto index = read_release(o, work);
    auto generated = utc_timestamp();

    if (bundle == "php") {
        auto plan = plan_php_bundle(index, o.series, o.extensions);
        check_complete(plan);
        std::cerr << fmt::format("PHP {}: {} packages\n", plan.version, plan.packages.size());
        PhpBundleEntry entry{plan.version, "usr/bin/php" + o.series, plan.min_glibc, "usr/bin/php" + o.series + "-cgi",
                             pin_packages(o, plan, cache)};
        auto existing = fs::exists(o.manifest) ? slurp(o.manifest) : std::string();
        write_file(o.manifest, update_php_manifest(existing, entry, generated,
                                                   "PHP bundles assembled from Debian packages, one release per "
                                                   "bundle, by tools/debmanifest. Every package is pinned by the "
                                                   "SHA-256 of its file."));
    } else if (bundle == "apache") {
        auto plan = plan_apache_bundle(index);
        check_complete(plan);
        std::cerr << fmt::format("Apache {}: {} packages\n", plan.version, plan.packages.size());
        ApacheBundleEntry entry{plan.version, "usr/sbin/apache2", "usr/lib/apache2/modules", "etc/mime.types",
                                pin_packages(o, plan, cache)};
        write_file(o.manifest, apache_manifest_text(entry, generated, note_for(o, "The Apache bundle")));
    } else {
        auto plan = plan_mysql_extras(index);
        check_complete(plan);
        auto pinned = pin_packages(o, plan, cache);
        write_file(o.manifest, extras_list_text(pinned, note_for(o, "Extra libraries for MySQL's generic Linux build")));
    }
    std::cerr << fmt::format("wrote {}\n", o.manifest.string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Regenerates fennox's Debian package bundle manifests from a package archive."};
    app.require_subcommand(1);
    Options o;
    auto common = [&](CLI::App* sub) {
        sub->add_option("--archive", o.archive, "archive base URL (default: the configured package source)");
        sub->add_option("--archive-name", o.archive_name, "the archive's last path part: debian or ubuntu");
        sub->add_option("--suite", o.suites, "suite to read; repeat for the release's updates suite")->required();
        sub->add_option("--component", o.component, "archive component");
        sub->add_option("--endpoint", o.endpoint, "endpoint name recorded with each package");
        sub->add_option("--manifest", o.manifest, "manifest file to write")->required();
        sub->add_option("--cache", o.cache, "keep downloaded packages in this folder");
    };
    auto* php = app.add_subcommand("php", "one PHP bundle (added to or replaced in the manifest)");
    common(php);
    php->add_option("--series", o.series, "PHP series, such as 7.4")->required();
    php->add_option("--extensions", o.extensions, "extension packages to take when the release has them")
        ->delimiter(',');
    common(app.add_subcommand("apache", "the Apache bundle"));
    common(app.add_subcommand("mysql-extras", "the extra libraries of MySQL"));
    CLI11_PARSE(app, argc, argv);
    try {
        return run(app.get_subcommands().front()->get_name(), o);
    } catch (const Failure& f) {
        std::cerr << "fennox-debmanifest: " << f.message << "\n";
    } catch (const std::exception& e) {
        std::cerr << "fennox-debmanifest: " << e.what() << "\n";
    }
    return 1;
}
