// fennox-debmanifest: regenerates the Debian package bundle manifests of src/runtime/data from a
// package archive that keeps its releases. It reads one release's signed release files (checked
// with gpgv against the archive's keyring) and the package indexes they vouch for, resolves the
// bundle's package set, downloads every package, checks it against the index's SHA-256 and writes
// the manifest entries sorted by path, with the release they come from.
//
//   fennox-debmanifest php --series 7.4 --suite bullseye --suite bullseye-updates
//       --manifest src/runtime/data/php-debs.json
//   fennox-debmanifest php --series 7.2 --archive-name ubuntu --archive ARCHIVE_URI --suite bionic
//       --suite bionic-updates --component main --component universe
//       --keyring /usr/share/keyrings/ubuntu-archive-keyring.gpg --manifest src/runtime/data/php-debs.json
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

#include "bundle.hpp"
#include "index_fetch.hpp"
#include "manifest_json.hpp"
#include "runtime/apt_sources.hpp"
#include "runtime/download.hpp"
#include "runtime/verify.hpp"

namespace fs = std::filesystem;
using namespace fennox::tools;

namespace {

// Filled by the command line in main(); run() then completes the fields that were left empty. The
// series and the extensions are used for the PHP bundle alone.
struct Options {
    // Empty means the archive is looked up in this machine's package sources.
    std::string archive;
    std::string archive_name = "debian";
    std::vector<std::string> suites;
    std::vector<std::string> components;
    fs::path keyring;
    // Stored with each pinned package in place of a host; when empty it becomes the archive name
    // plus "-archive", such as "debian-archive".
    std::string endpoint;
    fs::path manifest;
    // When empty, packages go into the temporary work folder and are deleted with it at the end of
    // the run.
    fs::path cache;
    std::string series;
    // A list given with --extensions replaces this default instead of adding to it.
    std::vector<std::string> extensions = default_php_extensions();
};

// Thrown by any step that cannot go on and caught in main(), which prints the message and returns
// 1. It does not derive from std::exception, so it needs its own handler there.
struct Failure {
    std::string message;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes to a neighbouring temporary file and renames it over the target, so a failed write leaves
// the previous manifest as it was.
void write_file(const fs::path& file, const std::string& text) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    auto tmp = file;
    // Appended to the full name, "php-debs.json.tmp", which keeps the file in the same folder and
    // so the rename within one file system.
    tmp += ".tmp";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed open leaves the stream in a failed state too, so this one test covers opening,
        // writing and flushing.
        if (!out.flush()) throw Failure{fmt::format("cannot write {}", tmp.string())};
    }
    fs::rename(tmp, file);
}

struct Release {
    std::map<std::string, PackageRecord> index;  // every suite's packages, the newest version of each
    ReleaseOf name;                               // from the first suite's release file
};

// Reads the suites in the order given, each release file before the indexes it vouches for. The
// first failure throws, so a bundle is not planned from part of the requested indexes.
Release read_release(const Options& o, const fs::path& work) {
    std::vector<std::vector<PackageRecord>> indexes;
    std::optional<ReleaseOf> name;
    for (const auto& suite : o.suites) {
        std::cerr << fmt::format("reading the {} release file\n", suite);
        auto release = fetch_signed_release(o.archive, suite, o.keyring, work);
        if (!release) throw Failure{release.error()};
        // The first suite names the release: with "bullseye" and then "bullseye-updates", the
        // entry is recorded as coming from bullseye. The order of the --suite options therefore
        // matters.
        if (!name) {
            auto text = release_name(*release);
            if (!text) throw Failure{fmt::format("the {} release file names no origin and version", suite)};
            // A release file without a codename is recorded under the suite as it was typed.
            name = ReleaseOf{*text, release->codename.empty() ? suite : release->codename};
        }
        for (const auto& component : o.components) {
            std::cerr << fmt::format("reading the {} {} package index\n", suite, component);
            auto index = fetch_packages_index(o.archive, suite, component, *release, work);
            if (!index) throw Failure{index.error()};
            indexes.push_back(std::move(*index));
        }
    }
    // The name is set by now, because run() refuses an empty suite list and a first suite without
    // a name throws above.
    return {merge_indexes(indexes), *name};
}

// Downloads every package (or reuses a cached copy with the right digest) and pins it.
std::vector<PinnedPackage> pin_packages(const Options& o, const BundlePlan& plan, const fs::path& cache) {
    std::vector<PinnedPackage> out;
    std::size_t done = 0;
    for (const auto& rec : plan.packages) {
        // The file name from the index becomes a path below the cache folder, which is why the
        // plan accepts only names that pass is_pool_path.
        auto file = cache / rec.filename;
        // A file that does not exist gets an empty digest, so the one test below sends absent,
        // unreadable and outdated copies alike to the download.
        auto have = fs::exists(file) ? fennox::runtime::verify::sha256_file(file)
                                     : std::expected<std::string, fennox::runtime::RuntimeError>(std::string());
        if (!have || !fennox::runtime::digest_matches(*have, rec.sha256)) {
            auto url = fmt::format("{}/{}", o.archive, rec.filename);
            auto got = fennox::runtime::download::download_to_file(
                url, file, [](std::uint64_t, std::optional<std::uint64_t>) {});
            if (!got) throw Failure{got.error().message()};
            // Hashed again, since the earlier digest described the old copy or none at all.
            have = fennox::runtime::verify::sha256_file(file);
            if (!have) throw Failure{have.error().message()};
        }
        // Repeats the comparison for a fresh download; a mismatch now ends the run instead of
        // starting another attempt.
        if (!fennox::runtime::digest_matches(*have, rec.sha256))
            throw Failure{fmt::format("{}: SHA-256 {} differs from the index's {}", rec.filename, *have, rec.sha256)};
        // Records the digest computed from the file on disk, which the check above has tied to the
        // index.
        out.push_back({o.endpoint, fennox::runtime::apt::uri_path(o.archive) + "/" + rec.filename, *have});
        // The carriage return redraws the counter on the same line; the newline after the loop
        // finishes it.
        std::cerr << fmt::format("\r{}/{} packages", ++done, plan.packages.size()) << std::flush;
    }
    std::cerr << "\n";
    return out;
}

// Called before pin_packages, so an incomplete plan fails before any package is downloaded and
// before the manifest is touched. Missing names are tested first because they tell the user more
// than an empty plan does.
void check_complete(const BundlePlan& plan) {
    if (!plan.missing.empty())
        throw Failure{fmt::format("the release cannot satisfy: {}", fmt::join(plan.missing, ", "))};
    if (plan.packages.empty()) throw Failure{"the release has none of the bundle's packages"};
}

// For the suites bullseye and bullseye-updates with component main, the middle reads "of bullseye
// and bullseye-updates (main of the debian archive)".
std::string note_for(const Options& o, std::string_view what) {
    return fmt::format(
        "{}, taken from the package indexes of {} ({} of the {} archive) by tools/debmanifest. Every "
        "package is pinned by the SHA-256 of its file.",
        what, fmt::join(o.suites, " and "), fmt::join(o.components, " and "), o.archive_name);
}

// Takes its own copy of the options and completes it before any work starts. The keyring and
// endpoint defaults follow from the archive name: "ubuntu" gives ubuntu-archive-keyring.gpg and
// "ubuntu-archive". Trailing slashes are taken off the archive because each URL built from it adds
// its own.
int run(const std::string& bundle, Options o) {
    if (o.archive.empty()) {
        auto found = fennox::runtime::apt::archive_base(fennox::runtime::apt::read_sources("/"), o.archive_name);
        if (!found)
            throw Failure{fmt::format("no configured package source ends in /{}; pass --archive", o.archive_name)};
        // The lookup result is used as the part before the archive name, so the name is joined on
        // again here.
        o.archive = *found + "/" + o.archive_name;
    }
    if (o.components.empty()) o.components = {"main"};
    if (o.keyring.empty()) o.keyring = fmt::format("/usr/share/keyrings/{}-archive-keyring.gpg", o.archive_name);
    while (!o.archive.empty() && o.archive.back() == '/') o.archive.pop_back();
    if (o.endpoint.empty()) o.endpoint = o.archive_name + "-archive";
    // read_release depends on this: without a suite it would have no release name to return.
    if (o.suites.empty()) throw Failure{"name at least one --suite"};

    // The process id keeps runs that happen at the same time in separate folders.
    auto work = fs::temp_directory_path() / fmt::format("fennox-debmanifest-{}", ::getpid());
    fs::create_directories(work);
    // Removes the work folder on a normal return and also while a Failure travels up to main().
    // The error code form is used so that a failed removal does not throw out of the destructor.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};
    // A folder given with --cache lies outside the cleanup, so a later run can reuse the packages
    // in it.
    auto cache = o.cache.empty() ? work / "debs" : o.cache;
    auto [index, release] = read_release(o, work);
    auto generated = utc_timestamp();

    if (bundle == "php") {
        auto plan = plan_php_bundle(index, o.series, o.extensions);
        check_complete(plan);
        std::cerr << fmt::format("PHP {}: {} packages\n", plan.version, plan.packages.size());
        // For series 7.4 the programs are "usr/bin/php7.4" and "usr/bin/php7.4-cgi", while the
        // version is the full one, such as "7.4.33". The packages are pinned inside this
        // initializer, so all downloads have succeeded before the old manifest is read.
        PhpBundleEntry entry{plan.version, "usr/bin/php" + o.series, plan.min_glibc, "usr/bin/php" + o.series + "-cgi",
                             pin_packages(o, plan, cache), release};
        // One manifest holds several PHP bundles, so its present text is handed on to be updated;
        // an absent file is passed as empty text.
        auto existing = fs::exists(o.manifest) ? slurp(o.manifest) : std::string();
        write_file(o.manifest, update_php_manifest(existing, entry, generated,
                                                   "PHP bundles assembled from the packages of one Debian or Ubuntu "
                                                   "release each (named with its suite), by tools/debmanifest. Every "
                                                   "package is pinned by the SHA-256 of its file in the suite's "
                                                   "signed index."));
    } else if (bundle == "apache") {
        auto plan = plan_apache_bundle(index);
        check_complete(plan);
        std::cerr << fmt::format("Apache {}: {} packages\n", plan.version, plan.packages.size());
        ApacheBundleEntry entry{plan.version, "usr/sbin/apache2", "usr/lib/apache2/modules", "etc/mime.types",
                                pin_packages(o, plan, cache), release};
        // Unlike the PHP manifest, this one is written anew without reading what was there.
        write_file(o.manifest, apache_manifest_text(entry, generated, note_for(o, "The Apache bundle")));
    } else {
        // mysql-extras is the one subcommand left at this point. Its list is built from the pinned
        // packages and the note, without a version, a release or a timestamp.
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
    // Exactly one subcommand has to be given, so front() further down has an element to return.
    app.require_subcommand(1);
    Options o;
    // Binds the shared options of each subcommand to the same Options object, which works because
    // a single subcommand is chosen per run.
    auto common = [&](CLI::App* sub) {
        sub->add_option("--archive", o.archive, "archive URL ending in the archive name (default: the configured package source)");
        sub->add_option("--archive-name", o.archive_name, "the archive's last path part: debian or ubuntu");
        sub->add_option("--suite", o.suites, "suite to read; repeat for the release's updates suite")->required();
        sub->add_option("--component", o.components, "archive component (default: main); repeat for more");
        sub->add_option("--keyring", o.keyring,
                        "keyring that signs the release files (default: /usr/share/keyrings/NAME-archive-keyring.gpg)");
        sub->add_option("--endpoint", o.endpoint, "endpoint name recorded with each package");
        sub->add_option("--manifest", o.manifest, "manifest file to write")->required();
        sub->add_option("--cache", o.cache, "keep downloaded packages in this folder");
    };
    auto* php = app.add_subcommand("php", "one PHP bundle (added to or replaced in the manifest)");
    common(php);
    php->add_option("--series", o.series, "PHP series, such as 7.4")->required();
    // With the comma as delimiter, "curl,gd" counts as two extensions.
    php->add_option("--extensions", o.extensions, "extension packages to take when the release has them")
        ->delimiter(',');
    common(app.add_subcommand("apache", "the Apache bundle"));
    common(app.add_subcommand("mysql-extras", "the extra libraries of MySQL"));
    // Returns from main() by itself on a parse error or after --help, so the code below runs with
    // complete options.
    CLI11_PARSE(app, argc, argv);
    try {
        return run(app.get_subcommands().front()->get_name(), o);
    } catch (const Failure& f) {
        std::cerr << "fennox-debmanifest: " << f.message << "\n";
    } catch (const std::exception& e) {
        // File system errors, such as a failed rename or folder creation, arrive here. Both
        // handlers fall through to the return of 1.
        std::cerr << "fennox-debmanifest: " << e.what() << "\n";
    }
    return 1;
}
