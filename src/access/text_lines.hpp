#pragma once
// Splitting text into lines the way the helper's reply and the hosts file are read.
#include <string_view>
#include <vector>

namespace fennox::access {

// Lines end at a line feed, a carriage return right before it belongs to the line end, and a last
// piece without a line feed is a line when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace fennox::access
