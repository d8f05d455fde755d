/*
 * Turns filter text into a list of directives, each a target prefix with a maximum rank, and
 * checks events against that list. parse takes the text item by item and gives up at the first bad
 * one, so a filter is accepted whole or not at all. Both info_default and parse put in a directive
 * with an empty target, which matches everything, so allows finds a match for each event.
 */
#include "app/log_filter.hpp"

#include <algorithm>

namespace fennox::log {

namespace {

// Severity rank: Error 0 ... Trace 4, so "passes" means rank <= the directive's maximum.
int rank(Level level) {
    switch (level) {
        case Level::Error: return 0;
        case Level::Warn: return 1;
        case Level::Info: return 2;
        case Level::Debug: return 3;
        case Level::Trace: return 4;
    }
    return 2;
}

// Case is ignored. "off" gives -1, below the rank of Error, so not even errors pass.
std::optional<int> parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "off") return -1;
    if (lower == "error") return 0;
    if (lower == "warn") return 1;
    if (lower == "info") return 2;
    if (lower == "debug") return 3;
    if (lower == "trace") return 4;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

LogFilter LogFilter::info_default() {
    LogFilter f;
    f.directives_.push_back({"", 2});
    return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter f;
    bool has_default = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view item = trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        // After the last item, start goes one past the end; stopping at text.size() would keep the
        // loop condition true forever.
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            // Level words are tried first, so a target named "debug" needs the form "debug=trace".
            if (auto lvl = parse_level(item)) {
                f.directives_.push_back({"", *lvl});
                has_default = true;
            } else if (valid_target(item)) {
                f.directives_.push_back({std::string(item), 4});  // a bare target enables everything for it
            } else {
                return std::nullopt;
            }
        } else {
            auto target = trim(item.substr(0, eq));
            auto lvl = parse_level(trim(item.substr(eq + 1)));
            if (!lvl || !valid_target(target)) return std::nullopt;
            f.directives_.push_back({std::string(target), *lvl});
        }
    }
    if (f.directives_.empty()) return std::nullopt;
    // Targets without a directive of their own log errors only, unless a bare level says otherwise.
    if (!has_default) f.directives_.push_back({"", 0});
    return f;
}

bool LogFilter::allows(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        bool matches = d.target.empty() ||
                       (target.starts_with(d.target) &&
                        (target.size() == d.target.size() || target.substr(d.target.size()).starts_with("::")));
        // Longer targets win, and >= lets the later of two equal ones win: "info,debug" ends up at
        // debug. The "::" test above lets "fennox_store" cover "fennox_store::migrations" but not
        // "fennox_stores".
        if (matches && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
    }
    return best != nullptr && rank(level) <= best->max_level;
}

}  // namespace fennox::log
