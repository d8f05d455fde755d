/*
 * Passes progress events to one replaceable sink under a reader-writer lock.
 */
#include "app/progress.hpp"

#include <mutex>

#include "app/console_progress.hpp"

namespace fennox {

void ProgressHub::report(ProgressEvent event) const {
    // Reports share the lock and may overlap. It is held during the sink's call, so a sink that
    // calls set_sink would deadlock.
    std::shared_lock lock(mutex_);
    if (sink_) sink_(std::move(event));
}

void ProgressHub::begin(std::string name, std::string detail) const {
    report({std::move(name), std::move(detail), std::nullopt, false});
}

void ProgressHub::done(std::string name, std::string detail) const {
    report({std::move(name), std::move(detail), std::nullopt, true});
}

void ProgressHub::set_sink(ProgressSink sink) {
    std::unique_lock lock(mutex_);
    sink_ = std::move(sink);
}

void ProgressHub::use_console() { set_sink(print_progress); }

}  // namespace fennox
