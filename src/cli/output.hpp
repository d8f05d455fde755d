#pragma once
// The program's only writers to standard output and standard error. A failed write (a closed pipe,
// a full disk) is ignored: what the command did stays done and its exit status stays as it is.
#include <string>
#include <string_view>
#include <vector>

namespace fennox::cli {

void write_out(std::string_view text);
void write_err(std::string_view text);

// One "warning: {}" line per text on standard error, in list order.
void print_warnings(const std::vector<std::string>& warnings);

}  // namespace fennox::cli
