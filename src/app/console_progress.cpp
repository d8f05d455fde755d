/*
 * Writes progress events to standard error in one of two forms, chosen by whether it is a
 * terminal. Both forms clean the event's texts through step_text first. print_progress and
 * end_progress_line share one mutex and the line_open flag, so a line feed is added only after a
 * status line left unfinished.
 */
#include "app/console_progress.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <unistd.h>

#include "app/utf8.hpp"
#include "platform/terminal.hpp"

namespace fennox {

namespace {

constexpr std::size_t kWidth = 62;

// Replaces C0 and C1 control characters (and DEL) by "?", and any byte of broken UTF-8 as well.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = s[i];
        std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                   : (c >= 0xF0 && c <= 0xF4)     ? 4
                                                                  : 0;
        // A bad lead byte, a cut-off sequence or an invalid one costs one byte and one "?", so
        // reading picks up again at the very next byte.
        if (len == 0 || i + len > text.size() || !is_valid_utf8(text.substr(i, len))) {
            out += '?';
            ++i;
            continue;
        }
        // C1 controls are two bytes in UTF-8, C2 80 to C2 9F; C2 85 therefore becomes a single
        // "?".
        bool control = (len == 1 && (c < 0x20 || c == 0x7f)) || (len == 2 && c == 0xC2 && s[i + 1] < 0xA0);
        if (control) {
            out += '?';
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

// "{name}" or "{name} {detail}", shown safely.
std::string step_text(const ProgressEvent& event) {
    return event.detail.empty() ? printable(event.name)
                                : fmt::format("{} {}", printable(event.name), printable(event.detail));
}

std::mutex console_mutex;
// Whether the last status line written is still waiting for its line feed.
bool line_open = false;

// Standard error does not turn from a terminal into a file during one run: asked once.
bool stderr_is_terminal() {
    static const bool terminal = platform::is_terminal(STDERR_FILENO);
    return terminal;
}

}  // namespace

std::string format_progress(const ProgressEvent& event) {
    std::string step = step_text(event);
    std::string line;
    if (event.done) {
        line = "  " + step;
    } else if (event.percent) {
        line = fmt::format("  {} {}%", step, *event.percent);
    } else {
        line = fmt::format("  {}\u2026", step);
    }
    std::size_t shown = utf8_length(line);
    // Spaces cover what a longer earlier line left behind: "  Downloading nginx 40%" is 23 code
    // points and gets 39 spaces. A line over the width is not cut.
    if (shown < kWidth) line.append(kWidth - shown, ' ');
    return "\r" + line + (event.done ? "\n" : "");
}

std::string PlainProgress::text(const ProgressEvent& event) {
    std::string step = step_text(event);
    if (event.done) {
        // Forgetting the step lets the same one be announced again if it starts anew.
        running_.reset();
        return "  " + step + "\n";
    }
    if (running_ == step) return {};
    running_ = step;
    return "  " + step + "\u2026\n";
}

void print_progress(ProgressEvent event) {
    const bool terminal = stderr_is_terminal();
    std::lock_guard lock(console_mutex);
    static PlainProgress plain;
    const std::string text = terminal ? format_progress(event) : plain.text(event);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    // Plain lines end in their own line feed, so off a terminal nothing is ever left open.
    line_open = terminal && !event.done;
}

void end_progress_line() {
    std::lock_guard lock(console_mutex);
    if (!line_open) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    line_open = false;
}

}  // namespace fennox
