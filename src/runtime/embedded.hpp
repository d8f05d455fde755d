#pragma once
// Data files of src/runtime/data, built into the library (see CMakeLists.txt).
#include <string_view>

namespace fennox::runtime::embedded {

std::string_view php_debs_json();
std::string_view apache_debs_json();
std::string_view mysql_extras_json();

}  // namespace fennox::runtime::embedded
