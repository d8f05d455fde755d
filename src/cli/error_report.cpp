/*
 * Builds the whole error text in one string and returns it, leaving the writing to the caller.
 */
#include "cli/error_report.hpp"

#include <fmt/format.h>

namespace fennox::cli {

namespace {

// `first` before the text's first line, `rest` before each later one.
std::string indented(std::string_view text, std::string_view first, std::string_view rest) {
    std::string out(first);
    for (char c : text) {
        out += c;
        if (c == '\n') out += rest;
    }
    return out + "\n";
}

}  // namespace

std::string render_run_error(const ops::RunError& error) {
    std::string out = "Error: " + error.message + "\n";
    if (error.causes.empty()) return out;
    out += "\nCaused by:\n";
    if (error.causes.size() == 1) return out + indented(error.causes.front(), "    ", "    ");
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        // The number's five columns plus ": " make seven characters, matching the seven spaces of
        // `rest`: cause 1 reading "a\nb" becomes "    1: a", then "       b".
        out += indented(error.causes[i], fmt::format("{:>5}: ", i), "       ");
    }
    return out;
}

}  // namespace fennox::cli
