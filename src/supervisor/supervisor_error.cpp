/*
 * Each factory packs its facts into the same few fields, and message() turns them into text when
 * asked, choosing the wording by kind. A field's meaning thus depends on the kind, above all
 * `detail_`, so a new kind needs both a factory and a case in message().
 */
#include "supervisor/supervisor_error.hpp"

#include <fmt/format.h>

namespace fennox::supervisor {

SupervisorError SupervisorError::io(std::string detail) { return {Kind::Io, {}, std::nullopt, std::move(detail)}; }

SupervisorError SupervisorError::readiness_timeout(std::string name, std::string waited_for) {
    return {Kind::ReadinessTimeout, std::move(name), std::nullopt, std::move(waited_for)};
}

SupervisorError SupervisorError::exited_immediately(std::string name, std::optional<std::int32_t> code, int signal,
                                                    std::string tail) {
    // The signal goes last because the constructor defaults it to 0 for the other kinds.
    return {Kind::ExitedImmediately, std::move(name), code, std::move(tail), signal};
}

SupervisorError SupervisorError::no_handle() { return {Kind::NoHandle, {}, std::nullopt, {}}; }

SupervisorError SupervisorError::other(std::string text) { return {Kind::Other, {}, std::nullopt, std::move(text)}; }

SupervisorError SupervisorError::port_in_use(std::string name, std::string addr, std::optional<std::string> holder) {
    SupervisorError error{Kind::PortInUse, std::move(name), std::nullopt, std::move(addr)};
    // Set after construction, as the constructor takes no holder; in errors of other kinds it
    // stays empty.
    error.holder_ = std::move(holder);
    return error;
}

std::string SupervisorError::message() const {
    switch (kind_) {
        case Kind::Io:
            return fmt::format("io: {}", detail_);
        case Kind::ReadinessTimeout:
            // Without a known cause the text ends here, so no colon is left dangling.
            if (detail_.empty()) return fmt::format("service {} timed out waiting for readiness", name_);
            return fmt::format("service {} timed out waiting for readiness: {}", name_, detail_);
        case Kind::ExitedImmediately: {
            // An exit code wins over the signal: code 0 still reads "code 0", since the test is
            // for presence and not for the value. The signal number is shown only when there is no
            // code.
            const std::string how = code_ ? fmt::format("code {}", *code_) : fmt::format("ended by signal {}", signal_);
            return fmt::format("service {} exited immediately ({}): {}", name_, how, detail_);
        }
        case Kind::NoHandle:
            return "no process handle available";
        case Kind::Other:
            return detail_;
        case Kind::PortInUse:
            // With holder "nginx" the text ends in "by another process (nginx)"; without one
            // nothing follows "process".
            return fmt::format("service {} cannot start: {} is already in use by another process{}", name_, detail_,
                               holder_ ? fmt::format(" ({})", *holder_) : std::string());
    }
    // The switch returns for each named kind; this covers a value outside the enum, so the
    // function still returns a string.
    return detail_;
}

}  // namespace fennox::supervisor
