// Runs one of our extractors, for comparing their speed with the system tools (bench/extract.sh).
//   fennox-extract zip|tar.gz|tar.xz|deb ARCHIVE DEST
#include <cstdio>
#include <string_view>

#include "runtime/archive.hpp"
#include "runtime/deb_unpack.hpp"

// Exit codes tell a calling script what went wrong: 2 for a wrong argument count or an unknown
// kind, 1 for an extraction that failed, 0 for success.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fennox-extract zip|tar.gz|tar.xz|deb ARCHIVE DEST\n");
        return 2;
    }
    const std::string_view kind = argv[1];
    // A default-constructed expected<void> already holds success, so a kind that assigned nothing
    // would exit 0; the final else therefore returns before result is looked at.
    std::expected<void, fennox::runtime::RuntimeError> result;
    if (kind == "zip") result = fennox::runtime::extract_zip(argv[2], argv[3]);
    else if (kind == "tar.gz") result = fennox::runtime::extract_tar_gz(argv[2], argv[3]);
    else if (kind == "tar.xz") result = fennox::runtime::extract_tar_xz(argv[2], argv[3]);
    else if (kind == "deb") result = fennox::runtime::debbundle::unpack_deb(argv[2], argv[3]);
    else {
        std::fprintf(stderr, "unknown archive kind %s\n", argv[1]);
        return 2;
    }
    if (!result) {
        std::fprintf(stderr, "fennox-extract: %s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
