/*
 * Keeps a data folder's id in a small file. A plain read treats a missing, unreadable or malformed
 * file alike as having no id, while the ensuring call creates the file only when it is missing and
 * reports the other cases as errors.
 */
#include "access/hosts_owner.hpp"

#include <fmt/format.h>
#include <span>

#include <cerrno>
#include <cstdint>

#include "access/hosts_block.hpp"
#include "app/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/random_bytes.hpp"

namespace fs = std::filesystem;

namespace fennox::access {
namespace {

fs::path owner_path(const fs::path& data_dir) { return data_dir / hosts_owner_file; }

std::optional<std::string> owner_in(std::string_view text) {
    // The stored id ends in a newline, which must go before the test for exactly 16 digits.
    const std::string_view id = trim_unicode_space(text);
    if (!is_hosts_owner(id)) return std::nullopt;
    return std::string(id);
}

std::expected<std::string, int> draw_owner() {
    std::uint64_t random = 0;
    if (int err = platform::fill_random(std::as_writable_bytes(std::span(&random, 1))); err != 0) {
        return std::unexpected(err);
    }
    // Zero padding keeps the length at 16 for small values: 255 becomes 00000000000000ff.
    return fmt::format("{:016x}", random);
}

}  // namespace

std::optional<std::string> read_hosts_owner(const fs::path& data_dir) {
    const auto text = platform::read_file(owner_path(data_dir));
    if (!text) return std::nullopt;
    return owner_in(*text);
}

std::expected<std::string, std::string> ensure_hosts_owner(const fs::path& data_dir) {
    const fs::path path = owner_path(data_dir);
    auto fail = [&](int errnum) {
        return std::unexpected(fmt::format("the data folder's owner id ({}) cannot be kept: {}", path.string(),
                                           platform::os_error_text(errnum)));
    };
    auto text = platform::read_file(path);
    // A file that exists but holds something else is never overwritten; it leads to the last error
    // below.
    if (!text && text.error() == ENOENT) {
        auto drawn = draw_owner();
        if (!drawn) return fail(drawn.error());
        // A run that stored its id first wins; this one then reads that id.
        if (int err = platform::write_file_atomic(path, *drawn + "\n", 0644, platform::ReplaceMode::KeepExisting);
            err != 0) {
            return fail(err);
        }
        // Returning the drawn id instead would be wrong when another run's file was kept.
        text = platform::read_file(path);
    }
    if (!text) return fail(text.error());
    if (auto owner = owner_in(*text)) return *owner;
    return std::unexpected(fmt::format("the data folder's owner id ({}) holds no owner id", path.string()));
}

}  // namespace fennox::access
