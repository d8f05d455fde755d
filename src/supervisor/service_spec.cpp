/*
 * Derives what the supervisor needs from a spec's plain values: the parts of its readiness check,
 * the service name and the site inside it, and the log file paths. The readiness getters give no
 * value where the chosen check lacks that part, so callers need not know the variant's
 * alternatives. The functions keep no state and touch no files.
 */
#include "supervisor/service_spec.hpp"

#include <fmt/format.h>

namespace fennox::supervisor {

namespace {
constexpr std::string_view kSitePrefix = "site:";
}

std::optional<std::chrono::milliseconds> Readiness::timeout() const {
    return std::visit(
        [](const auto& c) -> std::optional<std::chrono::milliseconds> {
            // `None` has no `timeout` member, so the choice must be made at compile time; a plain
            // `if` would not compile for it.
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, None>) {
                return std::nullopt;
            } else {
                return c.timeout;
            }
        },
        check);
}

std::optional<SocketAddrV4> Readiness::tcp_addr() const {
    if (auto* t = std::get_if<Tcp>(&check)) return t->addr;
    if (auto* b = std::get_if<TcpAndLogLine>(&check)) return b->addr;
    return std::nullopt;
}

std::optional<std::string> Readiness::pattern() const {
    if (auto* l = std::get_if<LogLine>(&check)) return l->pattern;
    if (auto* b = std::get_if<TcpAndLogLine>(&check)) return b->pattern;
    return std::nullopt;
}

std::string service_name(std::string_view site, std::string_view word) {
    return fmt::format("{}{}/{}", kSitePrefix, site, word);
}

// The result is a view into the caller's `name`, so that text must outlive it.
std::optional<std::string_view> site_of_service(std::string_view name) {
    if (!name.starts_with(kSitePrefix)) return std::nullopt;
    name.remove_prefix(kSitePrefix.size());
    auto slash = name.find('/');
    // Both halves must be non-empty: "site:/nginx" and "site:blog/" give none. Only the first
    // slash counts, so "site:a/b/c" gives "a".
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == name.size()) return std::nullopt;
    return name.substr(0, slash);
}

ServiceLogPaths service_log_paths(const ServiceSpec& spec) {
    std::string_view word = spec.name;
    // A name that ends in a separator leaves an empty word, which becomes "service" below.
    if (auto cut = word.find_last_of("/:"); cut != std::string_view::npos) word.remove_prefix(cut + 1);
    std::string stem;
    for (char c : word) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.';
        // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores.
        stem.push_back(keep ? c : '_');
    }
    // Never "", "." or "..": those would name the folder itself.
    if (stem.find_first_not_of('.') == std::string::npos) stem = "service" + stem;
    std::filesystem::path dir = spec.log_dir.empty() ? spec.cwd / "logs" : spec.log_dir;
    return {dir / (stem + ".stdout.log"), dir / (stem + ".stderr.log")};
}

}  // namespace fennox::supervisor
