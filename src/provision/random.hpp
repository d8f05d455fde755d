#pragma once
// Random texts from OpenSSL's cryptographic generator: login tokens and wp-config.php keys.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "provision/provision_error.hpp"

namespace fennox::provision {

// The 87 characters of a key or salt: letters, digits and punctuation that needs no escaping in a
// PHP single-quoted string (no quote of either kind, no backslash, "$", "`", "{", "}" or space).
inline constexpr std::string_view salt_alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#%^&*()-_[]<>+=,.;:/?|~";

// A fresh token: 128 random bits as exactly 32 lower-case hexadecimal digits.
// Other "the random generator failed" when OpenSSL cannot deliver.
std::expected<std::string, ProvisionError> unique_hex_id();

// `length` characters, each drawn independently and uniformly from salt_alphabet (bytes that would
// favour some characters are thrown away, never folded by a modulo).
std::expected<std::string, ProvisionError> random_salt(std::size_t length);

}  // namespace fennox::provision
