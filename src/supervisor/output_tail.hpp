#pragma once
// Follows a starting service's two output files: every new complete line goes into a tail of the
// last 20 lines (both streams in the order they were read) and onto the event channel.
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
#include "supervisor/events.hpp"

namespace fennox::supervisor {

inline constexpr std::size_t kTailLines = 20;

class OutputFollower {
public:
    // Reads both files from their current ends on; a file that cannot be opened is skipped.
    OutputFollower(std::string name, const std::filesystem::path& stdout_log, const std::filesystem::path& stderr_log,
                   EventChannel& events);

    // Reads what the files gained since the last call and returns the new complete lines (line ends
    // removed). With `final`, a last line without a line end counts too.
    std::vector<std::string> drain(bool final = false);

    // The tail's lines, oldest first, joined with "; " (empty when there are none).
    std::string tail_snapshot() const;

private:
    struct Stream {
        platform::UniqueFd fd;
        std::string partial;
        bool is_stderr = false;
    };
    void take_line(Stream& stream, std::string_view raw, std::vector<std::string>& lines);

    std::string name_;
    EventChannel& events_;
    Stream streams_[2];
    std::deque<std::string> tail_;
};

}  // namespace fennox::supervisor
