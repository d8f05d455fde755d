#pragma once
#include <expected>
#include <filesystem>

#include "runtime/runtime_error.hpp"

namespace fennox::runtime {

// A PHP runtime that carries the Windows extension DLLs in "ext" gets its own php.ini beside the
// executable, naming the extension folder and the extensions present. An existing php.ini is never
// changed; an install without ext/php_mysqli.dll gets none.
std::expected<void, RuntimeError> ensure_php_ini(const std::filesystem::path& php_exe);

}  // namespace fennox::runtime
