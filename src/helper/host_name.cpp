/*
 * Compares names after taking at most one final dot from each: `App.test.` equals `app.test`, but
 * `app.test..` does not.
 */
#include "helper/host_name.hpp"

#include "helper/text.hpp"

namespace fennox::helper {
namespace {

std::string_view without_final_dot(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return name;
}

}  // namespace

bool same_host_name(std::string_view a, std::string_view b) {
    return text::iequals_ascii(without_final_dot(a), without_final_dot(b));
}

}  // namespace fennox::helper
