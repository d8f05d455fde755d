#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace fennox::provision {

// The fields of one CSV line. A double quote outside quoting turns quoting on (anywhere in a field);
// inside it, two double quotes give one literal quote and a single one turns quoting off; a comma
// outside quoting ends a field. The last field is always added, so "" gives one empty field.
std::vector<std::string> split_csv_line(std::string_view line);

}  // namespace fennox::provision
