#include "runtime/verify.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

#include "platform/fd.hpp"

namespace fennox::runtime {

void hex_lower(std::span<const unsigned char> bytes, std::string& out) {
    constexpr char digits[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
}

bool digest_matches(std::string_view digest, std::string_view expected) {
    if (digest.size() != expected.size()) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        char a = digest[i], b = expected[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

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
    std::array<unsigned char, 65536> buf;
    for (;;) {
        ssize_t n = ::read(fd->get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(RuntimeError::io(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    std::string out;
    hex_lower(std::span(digest.data(), len), out);
    return out;
}

}  // namespace fennox::runtime::verify
