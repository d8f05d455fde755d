#pragma once
// The error of the supervisor. Callers keep only its display text (message()).
#include <cstdint>
#include <optional>
#include <string>

namespace fennox::supervisor {

class SupervisorError {
public:
    enum class Kind {
        Io,                 // "io: {}"
        ReadinessTimeout,   // "service {} timed out waiting for readiness", then ": {what it waited for}"
        ExitedImmediately,  // "service {} exited immediately (code {}): {}", or "(ended by signal {})"
        NoHandle,           // "no process handle available"
        Other,              // "{}"
        PortInUse,          // "service {} cannot start: {} is already in use by another process", then
                            // " ({holder})" when the holder is known
    };

    // `detail` is the text after "io: ", e.g. "starting /x/nginx: No such file or directory (os error 2)".
    static SupervisorError io(std::string detail);
    // `waited_for` says what never came, such as "nothing accepted a connection on 127.0.0.1:1025
    // within 15 s"; empty when not known.
    static SupervisorError readiness_timeout(std::string name, std::string waited_for = {});
    // `code` is the exit code, none when a signal (`signal`) ended the process; `tail` the last output
    // lines joined with "; ".
    static SupervisorError exited_immediately(std::string name, std::optional<std::int32_t> code, int signal,
                                              std::string tail);
    static SupervisorError no_handle();
    static SupervisorError other(std::string text);
    // `addr` as "127.0.0.1:8080"; `holder` the process that holds it (port_holder_text), when known.
    static SupervisorError port_in_use(std::string name, std::string addr, std::optional<std::string> holder = {});

    Kind kind() const { return kind_; }
    // The service name (ReadinessTimeout, ExitedImmediately, PortInUse), else empty.
    const std::string& name() const { return name_; }
    // The exit code of ExitedImmediately.
    std::optional<std::int32_t> code() const { return code_; }
    // The io detail, the output tail of ExitedImmediately, the text of Other, the address of PortInUse,
    // what ReadinessTimeout waited for.
    const std::string& detail() const { return detail_; }

    // The display text (see Kind).
    std::string message() const;

    friend bool operator==(const SupervisorError&, const SupervisorError&) = default;

private:
    SupervisorError(Kind kind, std::string name, std::optional<std::int32_t> code, std::string detail, int signal = 0)
        : kind_(kind), name_(std::move(name)), code_(code), signal_(signal), detail_(std::move(detail)) {}
    Kind kind_;
    std::string name_;
    std::optional<std::int32_t> code_;
    int signal_ = 0;
    std::string detail_;
    std::optional<std::string> holder_;
};

}  // namespace fennox::supervisor
