/*
 * Gives the supervisor's code one shared, stateless logger: each level method forwards its format
 * string and arguments to a single private writer, which asks the application's log about the
 * level and target before it builds any text.
 */
#pragma once
// The supervisor's log events, under the target "fennox_supervisor". Formatting is skipped when the
// event would not be written.
#include <fmt/format.h>

#include "app/log.hpp"

namespace fennox::supervisor {

class SupervisorLog {
public:
    template <typename... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        write(log::Level::Debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        write(log::Level::Info, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> f, Args&&... args) const {
        write(log::Level::Warn, f, std::forward<Args>(args)...);
    }

private:
    static constexpr std::string_view kTarget = "fennox_supervisor";
    template <typename... Args>
    void write(log::Level level, fmt::format_string<Args...> f, Args&&... args) const {
        // Callers have evaluated the arguments by now, so a costly argument costs its time even
        // when the level is off.
        if (!log::enabled(level, kTarget)) return;
        log::event(level, kTarget, fmt::format(f, std::forward<Args>(args)...));
    }
};

// Never null: the static is built on the first call, safely across threads.
inline const SupervisorLog* logger() {
    static const SupervisorLog instance;
    return &instance;
}

}  // namespace fennox::supervisor
