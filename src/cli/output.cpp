#include "cli/output.hpp"

#include <cstdio>

#include "app/console_progress.hpp"

namespace fennox::cli {

// Both begin on a line of their own, after a status line of the progress printer is closed.
void write_out(std::string_view text) {
    end_progress_line();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void write_err(std::string_view text) {
    end_progress_line();
    // Standard output may hold buffered lines that belong before this one.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void print_warnings(const std::vector<std::string>& warnings) {
    std::string text;
    for (const auto& warning : warnings) text += "warning: " + warning + "\n";
    if (!text.empty()) write_err(text);
}

}  // namespace fennox::cli
