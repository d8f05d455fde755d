#include "cli/output.hpp"

#include <algorithm>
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

namespace {

bool already_said(const std::string& warning, const std::vector<std::string>& said) {
    const std::string part = "; " + warning;
    return std::ranges::any_of(said, [&](const std::string& text) {
        if (text == warning) return true;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            const auto end = at + part.size();
            if (end == text.size() || text.compare(end, 2, "; ") == 0) return true;
        }
        return false;
    });
}

}  // namespace

std::string warning_lines(const std::vector<std::string>& warnings, std::vector<std::string>& said) {
    std::string text;
    for (const auto& warning : warnings) {
        if (already_said(warning, said)) continue;
        text += "warning: " + warning + "\n";
        said.push_back(warning);
    }
    return text;
}

void print_warnings(const std::vector<std::string>& warnings) {
    // One run, one thread of output: what the run said stays known until it ends.
    static std::vector<std::string> said;
    if (const std::string text = warning_lines(warnings, said); !text.empty()) write_err(text);
}

}  // namespace fennox::cli
