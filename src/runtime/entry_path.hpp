#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace fennox::runtime {

// The one rule for archive entry names. Backslashes become "/", `strip_prefix` is removed when the
// name begins with it, empty and "." parts are dropped; a ".." part or a part holding ":" makes the
// name unsafe (none). The result is a relative "/"-separated path, empty when there is nothing to write.
std::optional<std::string> sanitize_entry_path(std::string_view name,
                                               std::optional<std::string_view> strip_prefix = std::nullopt);

}  // namespace fennox::runtime
