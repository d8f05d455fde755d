#include "app/download_progress.hpp"

#include <algorithm>

namespace fennox {

DownloadProgress::DownloadProgress(const ProgressHub& hub, std::string label)
    : DownloadProgress(hub, std::move(label), [] { return std::chrono::steady_clock::now(); }) {}

DownloadProgress::DownloadProgress(const ProgressHub& hub, std::string label, Clock clock)
    : hub_(hub), label_(std::move(label)), clock_(std::move(clock)), last_(clock_() - std::chrono::seconds(1)) {}

void DownloadProgress::report(std::uint64_t done, std::optional<std::uint64_t> total) {
    bool known = total && *total != 0;
    std::uint8_t percent = 0;
    if (known) {
        // min() keeps the product within range and the result at most 100.
        std::uint64_t d = std::min(done, *total);
        unsigned __int128 p = static_cast<unsigned __int128>(d) * 100 / *total;
        percent = static_cast<std::uint8_t>(p);
        if (percent == last_percent_) return;
    }
    auto now = clock_();
    if (now > last_ && now - last_ < std::chrono::milliseconds(100)) return;
    if (now <= last_) return;  // a clock that reads earlier than the last report counts as no time passed
    if (known) last_percent_ = percent;
    last_ = clock_();
    hub_.report({"Downloading", label_, known ? std::optional<std::uint8_t>(percent) : std::nullopt, false});
}

}  // namespace fennox
