#pragma once
// Progress of long steps (installs, downloads, starts). Reporters hand events to the hub; the hub
// passes them to the one installed sink, or drops them. Reporting never fails and never learns
// whether anybody listens.
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

namespace fennox {

struct ProgressEvent {
    std::string name;    // the step's verb: "Starting", "Downloading", ...
    std::string detail;  // what it works on; may be empty
    std::optional<std::uint8_t> percent;
    bool done = false;

    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Must be safe to call from several threads at once.
using ProgressSink = std::function<void(ProgressEvent)>;

class ProgressHub {
public:
    void report(ProgressEvent event) const;
    void begin(std::string name, std::string detail) const;
    void done(std::string name, std::string detail) const;

    // Installs `sink`, replacing any earlier one; waits for running reports to finish.
    void set_sink(ProgressSink sink);
    // Installs the console status line printer.
    void use_console();

private:
    mutable std::shared_mutex mutex_;
    ProgressSink sink_;
};

}  // namespace fennox
