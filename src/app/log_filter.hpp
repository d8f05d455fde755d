#pragma once
// The level filter read from FENNOX_LOG: a bare level ("debug") or comma-separated directives
// ("info,fennox_supervisor=debug"); the most specific matching target wins.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.hpp"

namespace fennox::log {

class LogFilter {
public:
    // The filter used when FENNOX_LOG is absent or unreadable.
    static LogFilter info_default();
    // None when the text is not a valid filter.
    static std::optional<LogFilter> parse(std::string_view text);

    bool allows(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;  // empty: every target
        int max_level;       // events at this or a more severe level pass; -1 means off
    };
    std::vector<Directive> directives_;
};

}  // namespace fennox::log
