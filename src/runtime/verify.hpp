#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

// True when `digest` and `expected` are equal ignoring ASCII letter case (and of equal length).
bool digest_matches(std::string_view digest, std::string_view expected);

// True for exactly 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

}  // namespace fennox::runtime

namespace fennox::runtime::verify {

// The file's SHA-256 as 64 lowercase hexadecimal digits.
std::expected<std::string, RuntimeError> sha256_file(const std::filesystem::path& path);

}  // namespace fennox::runtime::verify
