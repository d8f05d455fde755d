// Reads a WordPress core archive through as fetch_wordpress does before it trusts a cached or
// downloaded archive, and prints the milliseconds it took. Run by bench/wp_archive_check.sh.
#include <chrono>
#include <cstdio>

#include "provision/archive_check.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto ok = fennox::provision::check_archive_reads(argv[1]);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!ok) {
        std::fprintf(stderr, "%s\n", ok.error().c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(ms.count()));
    return 0;
}
