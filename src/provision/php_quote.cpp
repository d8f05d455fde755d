/*
 * Escapes in a single pass, so a backslash added before a quote is never itself doubled.
 */
#include "provision/php_quote.hpp"

namespace fennox::provision {

std::string php_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace fennox::provision
