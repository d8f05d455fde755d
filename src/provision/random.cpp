/*
 * Draws bytes from OpenSSL and turns them into hexadecimal or alphabet text; a failed draw gives
 * an error, never a partly filled text.
 */
#include "provision/random.hpp"

#include <openssl/rand.h>

#include <array>

#include "app/hex_text.hpp"

namespace fennox::provision {

namespace {

// Another alphabet length stops the build here, because the numbers explained in random_salt hold
// for 87 only.
static_assert(salt_alphabet.size() == 87);

ProvisionError generator_failed() { return ProvisionError::other("the random generator failed"); }

bool random_bytes(unsigned char* out, std::size_t count) {
    // RAND_bytes reports failure as 0 or -1, so only a comparison with 1 is right.
    return RAND_bytes(out, static_cast<int>(count)) == 1;
}

}  // namespace

std::expected<std::string, ProvisionError> unique_hex_id() {
    std::array<unsigned char, 16> bytes{};
    if (!random_bytes(bytes.data(), bytes.size())) return std::unexpected(generator_failed());
    return hex_lower(bytes);
}

std::expected<std::string, ProvisionError> random_salt(std::size_t length) {
    // 256 = 2 * 87 + 82: bytes from 174 up would favour the first 82 characters, so they are drawn
    // again (rejection sampling).
    constexpr unsigned limit = 256 - 256 % salt_alphabet.size();
    std::string out;
    out.reserve(length);
    std::array<unsigned char, 128> pool{};
    while (out.size() < length) {
        if (!random_bytes(pool.data(), pool.size())) return std::unexpected(generator_failed());
        for (unsigned char b : pool) {
            if (b >= limit) continue;
            // Byte 87 gives index 0, 'a'; byte 173, the highest one kept, gives index 86, '~'.
            out.push_back(salt_alphabet[b % salt_alphabet.size()]);
            if (out.size() == length) break;
        }
    }
    return out;
}

}  // namespace fennox::provision
