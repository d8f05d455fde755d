#include "platform/unique_file.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <span>
#include <sys/stat.h>

#include "platform/random_bytes.hpp"

namespace fennox::platform {

namespace {

// Draws names `prefix` + 16 random hexadecimal digits in `dir` until `make` does not answer EEXIST.
// Random names rather than the process id: ids repeat (every container's first process is 1), and
// a name left by a killed run must not block later runs.
template <typename Make>
auto with_unique_name(const std::filesystem::path& dir, std::string_view prefix, Make make)
    -> decltype(make(std::filesystem::path{})) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (int err = fill_random(std::as_writable_bytes(std::span(&random, 1))); err != 0) return std::unexpected(err);
        auto made = make(dir / fmt::format("{}{:016x}", prefix, random));
        if (made || made.error() != EEXIST) return made;
    }
    return std::unexpected(EEXIST);
}

}  // namespace

std::expected<UniqueFile, int> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                                  unsigned mode) {
    return with_unique_name(dir, prefix, [&](std::filesystem::path path) -> std::expected<UniqueFile, int> {
        auto fd = open_cloexec(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (!fd) return std::unexpected(fd.error());
        return UniqueFile{std::move(*fd), std::move(path)};
    });
}

std::expected<std::filesystem::path, int> create_unique_dir(const std::filesystem::path& dir, std::string_view prefix,
                                                            unsigned mode) {
    return with_unique_name(dir, prefix, [&](std::filesystem::path path) -> std::expected<std::filesystem::path, int> {
        if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(errno);
        return path;
    });
}

}  // namespace fennox::platform
