#pragma once
// Turns the byte counts of one download into "Downloading" events: with a known size, only when the
// percentage changes and at least 100 ms after the previous report; without one, at most every 100 ms.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/progress.hpp"

namespace fennox {

class DownloadProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    DownloadProgress(const ProgressHub& hub, std::string label);
    DownloadProgress(const ProgressHub& hub, std::string label, Clock clock);

    // Called after every chunk written: bytes so far and the whole size when the server sent one.
    void report(std::uint64_t done, std::optional<std::uint64_t> total);

private:
    const ProgressHub& hub_;
    std::string label_;
    Clock clock_;
    std::chrono::steady_clock::time_point last_;
    std::uint8_t last_percent_ = 255;  // 255: nothing reported yet
};

}  // namespace fennox
