#pragma once
// Structured log events: a target named after the module ("fennox_store::migrations"), a message and
// named fields. Events go to the log file once init_logging has run, and nowhere before that; the
// program never logs to standard output.
#include <initializer_list>
#include <string>
#include <string_view>

namespace fennox::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string_view key;
    std::string value;
};

// True when an event of this level and target would be written; lets callers skip costly formatting.
bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    event(Level::Error, target, message, fields);
}

}  // namespace fennox::log
