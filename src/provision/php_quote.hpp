#pragma once
#include <string>
#include <string_view>

namespace fennox::provision {

// The text made safe inside a PHP single-quoted string: every backslash doubled, then a backslash
// put before every single quote. Between single quotes the result reads in PHP as `text`; a value
// ending in a backslash cannot escape its closing quote, and "?>" or a newline stay plain data.
std::string php_quote(std::string_view text);

}  // namespace fennox::provision
