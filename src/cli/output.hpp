#pragma once
// The program's only writers to standard output and standard error. A failed write (a closed pipe,
// a full disk) is ignored: what the command did stays done and its exit status stays as it is.
#include <string>
#include <string_view>
#include <vector>

namespace fennox::cli {

void write_out(std::string_view text);
void write_err(std::string_view text);

// One "warning: {}" line per text on standard error, in list order, leaving out what this run has
// already said (see warning_lines).
void print_warnings(const std::vector<std::string>& warnings);

// The "warning: {}" lines of the texts not said yet, each added to `said`. A text counts as said when
// it was said whole, or as one of the "; "-joined parts of a text said before (the ending of an
// interrupted change carries the warnings of the steps it repeated, which the command may meet again).
std::string warning_lines(const std::vector<std::string>& warnings, std::vector<std::string>& said);

}  // namespace fennox::cli
