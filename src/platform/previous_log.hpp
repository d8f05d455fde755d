#pragma once
// The previous run's log, set aside before a service starts with a fresh one.
//
// A run's log is kept as "<file>.1". But a command that cuts a log (log_cut.hpp) and then starts
// its service again leaves a ".1" holding the cut's last lines and a log holding only what came
// after the cut: moving that small log over ".1" would lose what the cut kept. So a plain log with
// one name that holds less than the limit joins the end of a plain ".1" with one name instead.
//
// A start must cost what the last run wrote, not what ".1" keeps (a site in daily use soon has a
// full ".1" beside each log). So the whole log is added at the end of ".1" in place, opened without
// following a link and checked to be a plain file with one name, after a line end when ".1" does not
// end with one (so that the first added line stays whole); the added bytes are flushed to disk, and
// only then is the log removed. Only when ".1" would pass previous_log_bound(limit) (twice the
// limit) is it written anew instead: its last bytes and the whole log after them, at most the limit
// from a whole line, under a temporary name renamed into place. That is also how a ".1" we may not
// write is joined, and a missing one made. So a ".1" that a start joined holds at most twice the
// limit, and of the lines it was given at least the last `limit` bytes (from a whole line); the
// rewrite comes once for every `limit` bytes added at most.
//
// Killed at any instant, this leaves the log's lines in the log, in ".1" or in both, never in
// neither: an addition cut short is made again whole by the next start, after the part already
// there, which then stands on a line of its own.
//
// Whatever else stands at the log's name moves over ".1" by its name, as a log of the limit or more
// does (it is the newer run's output, and a cut of it would keep no more): a link (wherever it
// leads, nowhere included), a file with a second name, a device or a pipe is never read, emptied
// or written through, and neither is a ".1" of that kind, which the log then takes the place of.
#include <cstdint>
#include <expected>
#include <string>

namespace fennox::platform {

struct PreviousLogError {
    enum class Step {
        Looking,  // looking at what stands at the log's name failed
        Keeping,  // moving the log aside, or removing it once its lines were in ".1", failed
    };
    Step step = Step::Looking;
    int errnum = 0;
};

// Sets the log `name` of the folder open as `dir` aside as described above, so that the name is
// free for a fresh, empty log; an empty plain log with one name that we may write stays where it
// is instead (it already is that fresh log, and ".1" keeps what it held before its cut). `limit`
// is the size past which logs are cut (kLogSizeLimit).
std::expected<void, PreviousLogError> set_previous_log_aside(int dir, const std::string& name, std::uint64_t limit);

}  // namespace fennox::platform
