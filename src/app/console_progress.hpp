#pragma once
// The console sink: one status line on standard error that each running report rewrites in place
// and the step's last report closes with a line feed.
#include <string>

#include "app/progress.hpp"

namespace fennox {

// The exact bytes written for one event: "\r", the line padded to 62 code points, and "\n" for a
// done event. Control characters in the shown texts become "?" so a name or an upstream text can
// never move the cursor or change the terminal.
std::string format_progress(const ProgressEvent& event);

// Writes format_progress(event) to standard error and flushes; write errors are ignored.
void print_progress(ProgressEvent event);

// Closes a status line that a running report left open (writes its line feed), so that the next
// text on the terminal starts on a line of its own. Does nothing when no line is open.
void end_progress_line();

}  // namespace fennox
