/*
 * Fetches a suite's metadata along a chain of checks: gpgv verifies the release file, and the
 * digests in that file then vouch for the package index. fetch_signed_release therefore has to run
 * first, as its result is an input of fetch_packages_index. Both leave their downloads in the
 * caller's work folder under names that contain the suite, so several suites can share one folder.
 * Failures come back as message text in std::expected, ready to be shown to the user.
 */
#include "index_fetch.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/program_search.hpp"
#include "platform/spawn.hpp"
#include "runtime/download.hpp"
#include "runtime/verify.hpp"

namespace fennox::tools {
namespace {

// Ignores progress through an empty callback and reduces the error to its message, the error type
// used by the functions below.
std::expected<void, std::string> download(const std::string& url, const std::filesystem::path& dest) {
    auto got = runtime::download::download_to_file(url, dest, [](std::uint64_t, std::optional<std::uint64_t>) {});
    if (!got) return std::unexpected(got.error().message());
    return {};
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::expected<std::string, std::string> decompress_file(const std::filesystem::path& file) {
    // The deleter frees the reader on each of the early returns below.
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(a.get());
    // The raw format presents the decompressed stream as a single entry, so a bare compressed file
    // can be read without being a real archive. The compression is recognised from the content,
    // not from the file's extension.
    archive_read_support_format_raw(a.get());
    if (archive_read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(fmt::format("{}: {}", file.string(), archive_error_string(a.get())));
    archive_entry* entry = nullptr;
    // libarchive needs the entry's header read before its data, even though a raw entry has
    // nothing of interest in it.
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK)
        return std::unexpected(fmt::format("{}: {}", file.string(), archive_error_string(a.get())));
    std::string out;
    char buf[1 << 16];
    for (;;) {
        auto n = archive_read_data(a.get(), buf, sizeof buf);
        // A negative count is an error and zero is the end. Text gathered before an error is
        // discarded, so the caller gets the complete content or none.
        if (n < 0) return std::unexpected(fmt::format("{}: {}", file.string(), archive_error_string(a.get())));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<ReleaseFile, std::string> fetch_signed_release(std::string_view archive_uri, std::string_view suite,
                                                             const std::filesystem::path& keyring,
                                                             const std::filesystem::path& work) {
    const auto signed_file = work / fmt::format("{}-InRelease", suite);
    const auto text_file = work / fmt::format("{}-Release", suite);
    if (auto got = download(fmt::format("{}/dists/{}/InRelease", archive_uri, suite), signed_file); !got)
        return std::unexpected(got.error());
    // getenv returns null for an unset variable, which must not be turned into a string; an empty
    // search path takes its place.
    const char* path_var = std::getenv("PATH");
    auto gpgv = platform::find_on_path("gpgv", path_var ? path_var : "");
    if (!gpgv) return std::unexpected(std::string("gpgv is not installed; it checks the release file's signature"));
    platform::SpawnOptions options;
    options.program = *gpgv;
    // --output makes gpgv write out the text covered by the signature. That copy is what gets
    // parsed, not the download, which can also hold lines outside the signed part.
    options.args = {"--keyring", keyring.string(), "--output", text_file.string(), signed_file.string()};
    options.out = platform::Stdio::pipe();
    // Captured so that gpgv's own explanation can be put into the error message below.
    options.err = platform::Stdio::pipe();
    auto run = platform::run_to_exit(options);
    if (!run) return std::unexpected(run.error().message());
    // The exit status decides, not whether the text file exists, so this check has to stay ahead
    // of the read.
    if (!run->status.success()) {
        return std::unexpected(fmt::format("the {} release file carries no good signature of a key in {}:\n{}", suite,
                                           keyring.string(), run->err));
    }
    return parse_release_file(slurp(text_file));
}

std::expected<std::vector<PackageRecord>, std::string> fetch_packages_index(std::string_view archive_uri,
                                                                            std::string_view suite,
                                                                            std::string_view component,
                                                                            const ReleaseFile& release,
                                                                            const std::filesystem::path& work) {
    std::string errors;
    // The .gz index is tried when .xz is not listed or cannot be downloaded. Other failures end
    // the call at once instead of moving on to the next format.
    for (const char* ext : {".xz", ".gz"}) {
        // Release files list paths relative to the suite's folder, so one string, such as
        // "main/binary-amd64/Packages.xz", serves as the lookup key and as the end of the URL.
        const std::string name = fmt::format("{}/binary-amd64/Packages{}", component, ext);
        auto pinned = release.sha256.find(name);
        if (pinned == release.sha256.end()) continue;
        auto dest = work / fmt::format("{}-{}-Packages{}", suite, component, ext);
        if (auto got = download(fmt::format("{}/dists/{}/{}", archive_uri, suite, name), dest); !got) {
            errors += got.error() + "; ";
            continue;
        }
        // The listed digest is that of the compressed file, so it is compared before
        // decompressing, and unverified bytes reach neither the decompressor nor the parser.
        auto digest = runtime::verify::sha256_file(dest);
        if (!digest) return std::unexpected(digest.error().message());
        if (!runtime::digest_matches(*digest, pinned->second)) {
            return std::unexpected(fmt::format("the {} index {} has SHA-256 {}, its signed release file says {}", suite,
                                               name, *digest, pinned->second));
        }
        auto text = decompress_file(dest);
        if (!text) return std::unexpected(text.error());
        return parse_packages_index(*text);
    }
    // Reached when no format was listed, or when each listed one failed to download; in that case
    // the collected errors are shown.
    return std::unexpected(fmt::format("no package index of {} {} that its release file vouches for: {}", suite,
                                       component, errors.empty() ? "none listed" : errors));
}

}  // namespace fennox::tools
