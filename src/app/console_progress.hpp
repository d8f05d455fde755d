#pragma once
// The console sink. On a terminal: one status line on standard error that each running report
// rewrites in place and the step's last report closes with a line feed. Elsewhere (a file, a pipe)
// nothing can be rewritten: plain lines, one per step.
#include <optional>
#include <string>

#include "app/progress.hpp"

namespace fennox {

// The exact bytes written on a terminal for one event: "\r", the line padded to 62 code points, and
// "\n" for a done event. Control characters in the shown texts become "?" so a name or an upstream
// text can never move the cursor or change the terminal.
std::string format_progress(const ProgressEvent& event);

// The lines written off a terminal, one event after another. A running report whose step (name and
// detail) differs from the last running report's is one line "  {step}…" without its percentage;
// further reports of the same step (a download's percentages and ticks) add nothing. A done report
// is one line "  {step}". Control characters become "?" as on a terminal.
class PlainProgress {
public:
    // The bytes to write for the event: one whole line, or nothing.
    std::string text(const ProgressEvent& event);

private:
    std::optional<std::string> running_;  // the step of the running report written last
};

// Writes the event to standard error, as format_progress when standard error is a terminal, else
// as PlainProgress, and flushes; write errors are ignored.
void print_progress(ProgressEvent event);

// Closes a status line that a running report left open (writes its line feed), so that the next
// text on the terminal starts on a line of its own. Does nothing when no line is open.
void end_progress_line();

}  // namespace fennox
