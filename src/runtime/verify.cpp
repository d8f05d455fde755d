/*
 * Computes a file's SHA-256 as text by streaming its blocks through one OpenSSL digest context,
 * and compares and checks digest text regardless of letter case.
 */
#include "runtime/verify.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <span>
#include <openssl/evp.h>
#include <unistd.h>

#include "app/hex_text.hpp"
#include "platform/fd.hpp"
#include "runtime/fs_util.hpp"
#include "runtime/text.hpp"

namespace fennox::runtime {

bool digest_matches(std::string_view digest, std::string_view expected) { return text::iequals(digest, expected); }

// The length test comes first, so an empty string or one of 63 or 65 characters fails before any
// character is looked at.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace fennox::runtime

namespace fennox::runtime::verify {

std::expected<std::string, RuntimeError> sha256_file(const std::filesystem::path& path) {
    auto fd = platform::open_cloexec(path, O_RDONLY);
    if (!fd) return std::unexpected(RuntimeError::io(fd.error()));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected(RuntimeError::other("sha256: the digest could not be set up"));
    }
    // The file passes through the context in pieces, in file order, so it need not fit in memory.
    // A read error ends the function before the digest is finalised.
    auto hashed = read_blocks(fd->get(), 65536, [&](std::string_view data) -> std::expected<void, RuntimeError> {
        EVP_DigestUpdate(ctx.get(), data.data(), data.size());
        return {};
    });
    if (!hashed) return std::unexpected(hashed.error());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    // Only the first `len` bytes were written: 32 for SHA-256, which become 64 digits. The rest of
    // the array is uninitialised.
    return hex_lower(std::span(digest.data(), len));
}

}  // namespace fennox::runtime::verify
