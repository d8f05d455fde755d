#pragma once
// Reading what nginx says: its standard error and the last lines of its error log.
#include <cstddef>
#include <string>
#include <string_view>

namespace fennox::router {

// Whether the text reports a listening socket refused for lack of permission: it names "bind()"
// together with "Permission denied" or "(13:".
bool names_permission_failure(std::string_view text);

// The last `count` lines of the text in file order, joined with "; ". Lines end at line feeds; a
// carriage return before a line feed is dropped, and a final line feed starts no empty line.
std::string last_lines(std::string_view text, std::size_t count);

}  // namespace fennox::router
